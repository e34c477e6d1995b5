#pragma once
// The shared state objects registered at start-up. Each subsystem fills in its own; the fields here
// are the ones the command layer reaches into.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/home_state.hpp"
#include "base/guarded.hpp"

namespace vornix::app {

struct UpdateState {};
struct PtyState {};

struct ChatMessage;  // a stored chat message (the conversation store's record)

struct AgentState {
  // Conversation key -> its cached history.
  Guarded<std::map<std::string, std::shared_ptr<const std::vector<ChatMessage>>>> histories;
  // Conversation key -> the activity folder it belongs to.
  Guarded<std::map<std::string, std::filesystem::path>> conversation_dirs;
};

struct TeamRegistry {};
struct PreviewState {};

struct DevServer;  // one activity folder's dev server

struct DevState {
  // Activity folder -> its dev server.
  Guarded<std::map<std::filesystem::path, std::shared_ptr<DevServer>>> servers;
};

struct DeployState {};

}  // namespace vornix::app
