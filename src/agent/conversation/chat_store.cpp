#include "agent/conversation/chat_store.hpp"

#include <chrono>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include "agent/shared/json_text.hpp"
#include "base/files.hpp"
#include "platform/own_folder.hpp"

namespace vornix::agent {
namespace {

std::filesystem::path chat_path(const std::filesystem::path& folder) { return folder / ".vornix" / "chat.json"; }

struct LoadedChat {
  std::vector<ChatMessage> messages;
  bool damaged = false;  // a file was read but is not a conversation
};

LoadedChat load_checked(const std::filesystem::path& folder, const FolderLog& log) {
  // Opened without following a link and without waiting on a FIFO; a link, a FIFO or a file past
  // the limit is damaged and moved aside like one that is not a conversation.
  auto bytes = read_own_record(folder, ".vornix/chat.json", kChatFileBytesMax, log);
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
void move_damaged_aside(const std::filesystem::path& folder, const Clock& clock, const FolderLog& log) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
  if (!own_folder(folder, ".vornix", false, log)) return;
  auto from = chat_path(folder);
  auto to = from;
  to += ".damaged-" + std::to_string(ms < 0 ? 0 : ms);
  std::error_code ignored;
  std::filesystem::rename(from, to, ignored);
}

constexpr std::string_view kFileHead = R"({"messages":[)";
constexpr std::string_view kFileTail = R"(],"version":1})";

void append_message_text(std::string& out, const ChatMessage& message) {
  out += message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool file_text_current(const CachedConversation& cached) {
  return !cached.file_text.empty() && cached.text_ends.size() == cached.messages.size();
}

void rebuild_file_text(CachedConversation& cached) {
  cached.file_text.clear();
  cached.text_ends.clear();
  std::string text(kFileHead);
  std::vector<std::size_t> ends;
  ends.reserve(cached.messages.size());
  for (const auto& message : cached.messages) {
    if (!ends.empty()) text += ',';
    append_message_text(text, message);
    ends.push_back(text.size());
  }
  text += kFileTail;
  cached.file_text = std::move(text);
  cached.text_ends = std::move(ends);
}

// After `message` was appended to a list whose text was current.
void append_file_text(CachedConversation& cached, const ChatMessage& message) {
  std::string& text = cached.file_text;
  text.resize(text.size() - kFileTail.size());
  if (!cached.text_ends.empty()) text += ',';
  append_message_text(text, message);
  cached.text_ends.push_back(text.size());
  text += kFileTail;
}

// After the cap removed the first `count` messages of a list whose text was current.
void drop_front_file_text(CachedConversation& cached, std::size_t count) {
  if (count == 0) return;
  if (count >= cached.text_ends.size()) {
    cached.file_text.clear();
    return;
  }
  // The texts of the removed messages and the comma after the last of them.
  const std::size_t cut = cached.text_ends[count - 1] + 1 - kFileHead.size();
  cached.file_text.erase(kFileHead.size(), cut);
  cached.text_ends.erase(cached.text_ends.begin(), cached.text_ends.begin() + static_cast<std::ptrdiff_t>(count));
  for (auto& end : cached.text_ends) end -= cut;
}

void save_chat_text(const std::filesystem::path& folder, std::string_view text, const FolderLog& log) {
  auto path = chat_path(folder);
  // Never written through a link in place of ".vornix": that is set aside and a folder made.
  if (!own_folder(folder, ".vornix", true, log)) return;
  try {
    auto temp = path;
    temp += ".tmp";
    (void)write_file_atomic(path, text, temp);
  } catch (...) {
    // Out of memory: the old file stays in force.
  }
}

// What one history operation does to the cached list: copy it out, append one message, or
// replace it whole.
struct HistoryEdit {
  std::vector<ChatMessage>* read_into = nullptr;
  std::optional<ChatMessage> appended;
  std::optional<std::vector<ChatMessage>> replacement;
};

// Whether the list after an append and a cap that removed one message equals the list before
// (`old_front` was its first message): every message equals the one that stood at its place.
bool same_after_shift(const ChatMessage& old_front, const std::vector<ChatMessage>& now) {
  if (now.empty() || now.front() != old_front) return false;
  for (std::size_t i = 1; i < now.size(); ++i) {
    if (now[i] != now[i - 1]) return false;
  }
  return true;
}

// The one routine behind reading, appending and storing: the edit changes the cached list (or
// copies it out) under the histories lock; the capped list is saved when it changed. Whether it
// changed is worked out from the edit, without a copy of the whole list.
std::size_t update_chat_history(const app::AppHandle& app, std::string_view conversation, const Clock& clock,
                                HistoryEdit edit) {
  auto agent = app.state<AgentState>();
  if (!agent) return 0;
  const std::string key(conversation);
  auto folder = agent->conversations.read([&](const auto& map) -> std::optional<std::filesystem::path> {
    if (auto it = map.find(key); it != map.end()) return it->second;
    return std::nullopt;
  });
  std::size_t length = 0;
  try {
    (void)agent->histories.write([&](auto& map) {
      auto it = map.find(key);
      // A conversation whose folder changed is loaded afresh from the new folder, so that no
      // folder's file ever receives another folder's conversation.
      if (it == map.end() || (folder && it->second.folder != folder)) {
        CachedConversation entry;
        entry.folder = folder;
        if (folder) {
          auto loaded = load_checked(*folder, app.log);
          entry.messages = std::move(loaded.messages);
          entry.keep_damaged_file = loaded.damaged;
        }
        it = map.insert_or_assign(key, std::move(entry)).first;
      }
      auto& cached = it->second;
      auto& list = cached.messages;
      const bool text_was_current = file_text_current(cached);
      std::optional<ChatMessage> old_front;
      std::vector<ChatMessage> earlier;
      if (edit.read_into) {
        *edit.read_into = list;
      } else if (edit.appended) {
        // Only a list at the cap can lose its first message to it.
        if (list.size() >= kChatHistoryCap) old_front = list.front();
        list.push_back(std::move(*edit.appended));
      } else if (edit.replacement) {
        earlier = std::exchange(list, std::move(*edit.replacement));
        cached.file_text.clear();
      }
      const std::size_t before_cap = list.size();
      cap_chat_history(list);
      const std::size_t removed = before_cap - list.size();
      length = list.size();

      bool changed = false;
      if (edit.read_into) {
        changed = removed > 0;
      } else if (edit.appended) {
        changed = !(removed == 1 && old_front && same_after_shift(*old_front, list));
      } else if (edit.replacement) {
        changed = list != earlier;
      }
      if (!changed && removed > 0) {
        // Equal messages may still print differently (1 and 1.0): the text is made afresh next time.
        cached.file_text.clear();
      }
      if (!folder || !changed) return;

      if (cached.keep_damaged_file) {
        move_damaged_aside(*folder, clock, app.log);
        cached.keep_damaged_file = false;
      }
      try {
        if (text_was_current && edit.appended) {
          append_file_text(cached, list.back());
          drop_front_file_text(cached, removed);
        } else if (text_was_current && edit.read_into) {
          drop_front_file_text(cached, removed);
        }
        if (!file_text_current(cached)) rebuild_file_text(cached);
      } catch (...) {
        // Out of memory while serialising: the old file stays in force.
        cached.file_text.clear();
        return;
      }
      save_chat_text(*folder, cached.file_text, app.log);
    });
  } catch (...) {
    // The lock is broken now; later calls answer as for a broken lock.
  }
  return length;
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

std::vector<ChatMessage> load_chat_file(const std::filesystem::path& folder, const FolderLog& log) {
  return std::move(load_checked(folder, log).messages);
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
  std::string out(kFileHead);
  bool first = true;
  for (const auto& message : messages) {
    if (!first) out += ',';
    first = false;
    append_message_text(out, message);
  }
  out += kFileTail;
  return out;
}

void save_chat_file(const std::filesystem::path& folder, const std::vector<ChatMessage>& messages,
                    const FolderLog& log) {
  try {
    save_chat_text(folder, chat_file_text(messages), log);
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
  HistoryEdit edit;
  edit.read_into = &result;
  update_chat_history(app, conversation, system_clock(), std::move(edit));
  return result;
}

std::size_t append_chat_message(const app::AppHandle& app, std::string_view conversation, ChatMessage message) {
  HistoryEdit edit;
  edit.appended = std::move(message);
  return update_chat_history(app, conversation, system_clock(), std::move(edit));
}

std::size_t append_chat_message(const RunContext& context, ChatMessage message) {
  HistoryEdit edit;
  edit.appended = std::move(message);
  return update_chat_history(context.app, context.conversation, context.clock ? *context.clock : system_clock(),
                             std::move(edit));
}

void store_chat_history(const RunContext& context, std::vector<ChatMessage> messages) {
  HistoryEdit edit;
  edit.replacement = std::move(messages);
  update_chat_history(context.app, context.conversation, context.clock ? *context.clock : system_clock(),
                      std::move(edit));
}

void reset_chat_history(AgentState& agent, std::string_view conversation, const FolderLog& log) {
  const std::string key(conversation);
  auto folder = agent.conversations.read([&](const auto& map) -> std::optional<std::filesystem::path> {
    if (auto it = map.find(key); it != map.end()) return it->second;
    return std::nullopt;
  });
  auto remove_file = [&] {
    if (!folder) return;
    if (auto own = open_own_folder(*folder, ".vornix", false, log)) ::unlinkat(own->get(), "chat.json", 0);
  };
  auto done = agent.histories.write([&](auto& map) {
    map.erase(key);
    remove_file();
  });
  // A broken history lock serves nothing from the cache any more; the file still goes.
  if (!done) remove_file();
}

}  // namespace vornix::agent
