#pragma once
// The stored conversation of an activity (".vornix/chat.json") and its cache in AgentState.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "agent/conversation/agent_state.hpp"
#include "agent/conversation/run_context.hpp"
#include "app/app_handle.hpp"
#include "base/result.hpp"
#include "platform/own_folder.hpp"

namespace vornix::agent {

inline constexpr std::size_t kChatHistoryCap = 400;
// 400 messages with long replies and tool results come to a few MiB; a file past this is no chat
// the program wrote, and reading it whole would cost many times its size in memory.
inline constexpr std::size_t kChatFileBytesMax = 64 * 1024 * 1024;

// The messages of folder/.vornix/chat.json; empty when the file is missing, unreadable, not JSON,
// holds no "messages" array, is a link or not a regular file, or is larger than kChatFileBytesMax.
// `log` takes the note about a link or a file set aside in place of ".vornix".
std::vector<ChatMessage> load_chat_file(const std::filesystem::path& folder, const FolderLog& log = {});

// The messages of a chat file's bytes; none when they are not a conversation (not JSON, or no
// "messages" array).
std::optional<std::vector<ChatMessage>> parse_chat_file(std::string_view bytes);

// Drops whole turns from the front (up to the next "user" message after the first message) until
// at most kChatHistoryCap messages remain or no later user message is left.
void cap_chat_history(std::vector<ChatMessage>& messages);

// Writes {"messages":[...],"version":1} through ".vornix/chat.json.tmp" and a rename. Failures are
// swallowed: the old file then stays in force.
void save_chat_file(const std::filesystem::path& folder, const std::vector<ChatMessage>& messages,
                    const FolderLog& log = {});

// The file's bytes as save_chat_file writes them.
std::string chat_file_text(const std::vector<ChatMessage>& messages);

// Records the activity folder of a conversation, replacing an earlier one. Fails only on a broken lock.
Result<void> record_conversation_folder(AgentState& agent, const std::string& conversation,
                                        const std::filesystem::path& folder);

// The cached conversation (loaded from its recorded folder on first use, or when the recorded
// folder changed). Empty without AgentState or on a broken lock. What is set aside in the folder's
// ".vornix" on the way is noted in the application's log.
std::vector<ChatMessage> read_chat_history(const app::AppHandle& app, std::string_view conversation);
// Appends one message, caps, and saves when the list changed and a folder is recorded. Answers the
// list's length afterwards (0 without AgentState or on a broken lock).
std::size_t append_chat_message(const app::AppHandle& app, std::string_view conversation, ChatMessage message);
std::size_t append_chat_message(const RunContext& context, ChatMessage message);
// Replaces the whole conversation, caps, and saves when it changed.
void store_chat_history(const RunContext& context, std::vector<ChatMessage> messages);

// Forgets the cached conversation and deletes the chat file of its recorded folder, both under the
// history lock so that no history operation in between can bring the old file back.
void reset_chat_history(AgentState& agent, std::string_view conversation, const FolderLog& log);

}  // namespace vornix::agent
