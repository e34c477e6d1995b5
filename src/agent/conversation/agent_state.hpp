#pragma once
// The agent's shared state: cached conversations and the activity folder each belongs to.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.hpp"

namespace vornix::agent {

struct ChatMessage;  // a stored chat message (the conversation store's record)

struct AgentState {
  static constexpr std::string_view kStateName = "AgentState";
  // Conversation key -> its cached history.
  Guarded<std::map<std::string, std::shared_ptr<const std::vector<ChatMessage>>>> histories;
  // Conversation key -> the activity folder it belongs to.
  Guarded<std::map<std::string, std::filesystem::path>> conversation_dirs;
};

}  // namespace vornix::agent
