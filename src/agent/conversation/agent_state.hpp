#pragma once
// The agent's shared state: cached conversations and the activity folder each belongs to, and the
// marks that coordinate runs (busy conversations, cancelled runs, their shell commands, texts sent
// to a busy conversation, screenshots waiting for the page). Each member has its own lock, held
// for one map step only; nothing holds two of them at once.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent/shared/wire_messages.hpp"
#include "base/guarded.hpp"

namespace vornix::agent {

// A cached conversation and the folder it was loaded from (none: kept in memory only).
struct CachedConversation {
  std::optional<std::filesystem::path> folder;
  std::vector<ChatMessage> messages;
  // The folder's chat.json was unreadable as a conversation: it is moved aside before the first save.
  bool keep_damaged_file = false;
  // The chat.json text of `messages` and where each message's text ends in it, kept in step with
  // them so that a save after an append serialises the new message only; stale (rebuilt at the
  // next save) while `text_ends` does not count the messages.
  std::string file_text;
  std::vector<std::size_t> text_ends;
};

// Conversations with a run under way and the texts sent to them meanwhile. Both live under one
// lock, so that queueing a text and a run's final release cannot pass each other: a text is
// either taken by the run or handed back by its release, never left for a later run.
struct RunTable {
  std::unordered_set<std::string> running;
  std::unordered_map<std::string, std::vector<std::string>> queued;
};

// A screenshot's answer: the picture as a data URL, or a failure text.
using CaptureAnswer = std::expected<std::string, std::string>;
// The sending end of one screenshot handshake; dropping it unanswered closes the waiter's channel.
struct CaptureChannel {
  std::promise<CaptureAnswer> answer;
};

struct AgentState {
  static constexpr std::string_view kStateName = "AgentState";
  // Out of line: the messages' JSON type is complete only where JSON is handled.
  AgentState();
  ~AgentState();

  // Conversation key -> its cached messages, oldest first.
  Guarded<std::unordered_map<std::string, CachedConversation>> histories;
  // Conversation key -> the activity folder it belongs to.
  Guarded<std::unordered_map<std::string, std::filesystem::path>> conversations;
  // Conversation keys whose run is under way (RunTable::running).
  Guarded<RunTable> running;
  // Run ids that are to stop.
  Guarded<std::unordered_set<std::uint32_t>> cancelled;
  // Run id -> process id of the shell command the run is executing.
  Guarded<std::unordered_map<std::uint32_t, std::uint32_t>> children;
  // Conversation key -> texts sent while its run was under way (RunTable::queued): the same lock
  // as `running`.
  Guarded<RunTable>& queued = running;
  // Capture token -> the channel its screenshot tool waits on.
  Guarded<std::unordered_map<std::string, std::shared_ptr<CaptureChannel>>> captures;
};

}  // namespace vornix::agent
