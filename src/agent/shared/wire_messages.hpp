#pragma once
// The stored conversation turned into the "messages" array of a chat request.
#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent/shared/model_info.hpp"

namespace vornix::agent {

// One conversation message, held as a generic JSON object so that every member survives.
using ChatMessage = nlohmann::json;

inline constexpr const char* kInterruptedCallText =
    "No result: the run was interrupted before this call finished (Vornix was closed or restarted).";

// Pairs calls with results, drops reasoning before the latest student message (or all of it when
// switched off), turns pictures into text when switched off, prepends the system prompt and sets
// the cache marks that the model's family wants.
std::vector<nlohmann::json> build_chat_messages(const ModelInfo& info, const std::string& system_prompt,
                                                std::vector<ChatMessage> history);

// The message with its picture parts turned into "[picture omitted]" text.
nlohmann::json wire_content(nlohmann::json message);

// Marks the message's content (its last text part) for prompt caching.
void cache_control_parts(nlohmann::json& message);

// Characters of the content text and of the tool-call arguments; the base of token estimates.
std::size_t message_char_count(const nlohmann::json& message);

}  // namespace vornix::agent
