#include "agent/conversation/chat_store.hpp"

#include <chrono>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent/engine/json_text.hpp"
#include <unistd.h>

#include "base/files.hpp"
#include "base/own_folder.hpp"

namespace vornix::agent {
namespace {

std::filesystem::path chat_path(const std::filesystem::path& folder) { return folder / ".vornix" / "chat.json"; }

struct LoadedChat {
  std::vector<ChatMessage> messages;
  bool damaged = false;  // a file was read but is not a conversation
};

LoadedChat load_checked(const std::filesystem::path& folder) {
  // Opened without following a link and without waiting on a FIFO; a link, a FIFO or a file past
  // the limit is damaged and moved aside like one that is not a conversation.
  auto bytes = read_own_record(folder, ".vornix/chat.json", kChatFileBytesMax);
  if (!bytes) return {{}, bytes.error() == RecordFault::damaged};
  auto messages = parse_chat_file(*bytes);
  if (!messages) return {{}, true};
  return {std::move(*messages), false};
}

bool is_user_message(const ChatMessage& message) {
  if (!message.is_object()) return false;
  auto it = message.find("role");
  return it != message.end() && it->is_string() && it->get_ref<const std::string&>() == "user";
}

// Keeps a damaged chat.json beside the folder's new one instead of letting a save replace it.
void move_damaged_aside(const std::filesystem::path& folder, const Clock& clock) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
  if (!own_folder(folder, ".vornix", false)) return;
  auto from = chat_path(folder);
  auto to = from;
  to += ".damaged-" + std::to_string(ms < 0 ? 0 : ms);
  std::error_code ignored;
  std::filesystem::rename(from, to, ignored);
}

// The one routine behind reading, appending and storing: `op` changes the cached list (and may
// copy it out) under the histories lock; the capped list is saved when it changed.
template <class Op>
void update_chat_history(const app::AppHandle& app, std::string_view conversation, const Clock& clock, Op op) {
  auto agent = app.state<AgentState>();
  if (!agent) return;
  const std::string key(conversation);
  auto folder = agent->conversations.read([&](const auto& map) -> std::optional<std::filesystem::path> {
    if (auto it = map.find(key); it != map.end()) return it->second;
    return std::nullopt;
  });
  try {
    (void)agent->histories.write([&](auto& map) {
      auto it = map.find(key);
      // A conversation whose folder changed is loaded afresh from the new folder, so that no
      // folder's file ever receives another folder's conversation.
      if (it == map.end() || (folder && it->second.folder != folder)) {
        CachedConversation entry;
        entry.folder = folder;
        if (folder) {
          auto loaded = load_checked(*folder);
          entry.messages = std::move(loaded.messages);
          entry.keep_damaged_file = loaded.damaged;
        }
        it = map.insert_or_assign(key, std::move(entry)).first;
      }
      auto& cached = it->second;
      const std::vector<ChatMessage> earlier = cached.messages;
      op(cached.messages);
      cap_chat_history(cached.messages);
      if (folder && cached.messages != earlier) {
        if (cached.keep_damaged_file) {
          move_damaged_aside(*folder, clock);
          cached.keep_damaged_file = false;
        }
        save_chat_file(*folder, cached.messages);
      }
    });
  } catch (...) {
    // The lock is broken now; later calls answer as for a broken lock.
  }
}

}  // namespace

std::optional<std::vector<ChatMessage>> parse_chat_file(std::string_view bytes) {
  // Everything the program stores came through the model JSON's nesting limit, a few levels down
  // in the file; a file nested far deeper is damaged and not worth minutes of parsing.
  if (!json_depth_within(bytes, 2 * kMaxJsonDepth)) return std::nullopt;
  auto parsed = nlohmann::json::parse(bytes, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  auto it = parsed.find("messages");
  if (it == parsed.end() || !it->is_array()) return std::nullopt;
  auto& array = it->get_ref<nlohmann::json::array_t&>();
  return std::vector<ChatMessage>(std::make_move_iterator(array.begin()), std::make_move_iterator(array.end()));
}

std::vector<ChatMessage> load_chat_file(const std::filesystem::path& folder) {
  return std::move(load_checked(folder).messages);
}

void cap_chat_history(std::vector<ChatMessage>& messages) {
  while (messages.size() > kChatHistoryCap) {
    std::size_t stop = 1;
    while (stop < messages.size() && !is_user_message(messages[stop])) ++stop;
    if (stop == messages.size()) return;
    messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(stop));
  }
}

std::string chat_file_text(const std::vector<ChatMessage>& messages) {
  std::string out = R"({"messages":[)";
  bool first = true;
  for (const auto& message : messages) {
    if (!first) out += ',';
    first = false;
    out += message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  out += R"(],"version":1})";
  return out;
}

void save_chat_file(const std::filesystem::path& folder, const std::vector<ChatMessage>& messages) {
  auto path = chat_path(folder);
  // Never written through a link in place of ".vornix": that is set aside and a folder made.
  if (!own_folder(folder, ".vornix", true)) return;
  try {
    auto temp = path;
    temp += ".tmp";
    (void)write_file_atomic(path, chat_file_text(messages), temp);
  } catch (...) {
    // Out of memory while serialising: the old file stays in force.
  }
}

Result<void> record_conversation_folder(AgentState& agent, const std::string& conversation,
                                        const std::filesystem::path& folder) {
  return agent.conversations.write([&](auto& map) { map[conversation] = folder; });
}

std::vector<ChatMessage> read_chat_history(const app::AppHandle& app, std::string_view conversation) {
  std::vector<ChatMessage> result;
  update_chat_history(app, conversation, system_clock(), [&](std::vector<ChatMessage>& list) { result = list; });
  return result;
}

void append_chat_message(const app::AppHandle& app, std::string_view conversation, ChatMessage message) {
  update_chat_history(app, conversation, system_clock(),
                      [&](std::vector<ChatMessage>& list) { list.push_back(std::move(message)); });
}

void append_chat_message(const RunContext& context, ChatMessage message) {
  update_chat_history(context.app, context.conversation, context.clock ? *context.clock : system_clock(),
                      [&](std::vector<ChatMessage>& list) { list.push_back(std::move(message)); });
}

void store_chat_history(const RunContext& context, std::vector<ChatMessage> messages) {
  update_chat_history(context.app, context.conversation, context.clock ? *context.clock : system_clock(),
                      [&](std::vector<ChatMessage>& list) { list = std::move(messages); });
}

void reset_chat_history(AgentState& agent, std::string_view conversation) {
  const std::string key(conversation);
  auto folder = agent.conversations.read([&](const auto& map) -> std::optional<std::filesystem::path> {
    if (auto it = map.find(key); it != map.end()) return it->second;
    return std::nullopt;
  });
  auto remove_file = [&] {
    if (!folder) return;
    if (auto own = open_own_folder(*folder, ".vornix", false)) ::unlinkat(own->get(), "chat.json", 0);
  };
  auto done = agent.histories.write([&](auto& map) {
    map.erase(key);
    remove_file();
  });
  // A broken history lock serves nothing from the cache any more; the file still goes.
  if (!done) remove_file();
}

}  // namespace vornix::agent
