// The stored conversation: loading, capping, saving and the cache in AgentState.
#include "agent/conversation/chat_store.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "agent_harness.hpp"
#include "support/memory.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace vornix::agent {
namespace {

using nlohmann::json;
using test::assistant;
using test::stored_chat;
using test::user;

// n messages; those at the given positions are user messages, the rest assistant replies.
json messages_with_users(int n, const std::function<bool(int)>& is_user) {
  json list = json::array();
  for (int i = 0; i < n; ++i)
    list.push_back(is_user(i) ? user("u" + std::to_string(i)) : assistant("a" + std::to_string(i)));
  return list;
}

std::string chat_text(const json& messages, int version = 1) {
  return json{{"messages", messages}, {"version", version}}.dump();
}

class ChatStoreTest : public ::testing::Test {
 protected:
  test::AgentHarness h;
  RunContext context(const std::string& conversation) {
    RunContext c;
    c.app = h.handle();
    c.conversation = conversation;
    return c;
  }
};

TEST_F(ChatStoreTest, FileCasesOnFirstReadAndAppend) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // chat.json before the test; none: no file
    bool append;                      // append "new" after the first read
    std::size_t first_read;           // messages the first read returns
    std::optional<std::size_t> stored;  // messages in chat.json afterwards; none: no file
    std::string first_stored;           // content of the first stored message
    bool damaged_copy;                  // a chat.json.damaged-* copy is kept
  };
  const auto only_first_user = messages_with_users(401, [](int i) { return i == 0; });
  const auto users_0_3 = messages_with_users(401, [](int i) { return i == 0 || i == 3; });
  const auto every_10 = messages_with_users(450, [](int i) { return i % 10 == 0; });
  // A message with a member nested `levels` deep.
  auto nested = [](std::size_t levels) {
    return R"({"messages":[{"content":"x","role":"user","extra":)" + std::string(levels, '[') +
           std::string(levels, ']') + R"(}],"version":1})";
  };
  const Case cases[] = {
      {"no file, read only", std::nullopt, false, 0, std::nullopt, "", false},
      {"no file, append", std::nullopt, true, 0, 1, "new", false},
      {"top-level array", R"([{"role":"user","content":"x"}])", true, 0, 1, "new", true},
      {"messages not an array", R"({"messages":{"a":1},"version":1})", true, 0, 1, "new", true},
      {"not JSON", "{\"messages\":[", true, 0, 1, "new", true},
      {"nested 4,000,000 levels", nested(4'000'000), true, 0, 1, "new", true},
      {"nested 200 levels", nested(200), true, 1, 2, "x", false},
      {"version 7", chat_text(json::array({user("old")}), 7), true, 1, 2, "old", false},
      {"401, only the first is a user", chat_text(only_first_user), false, 401, 401, "u0", false},
      {"401, users at 0 and 3", chat_text(users_0_3), false, 401, 398, "u3", false},
      {"450, a user every 10", chat_text(every_10), false, 450, 400, "u50", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = "c" + std::to_string(n++);
    auto dir = h.activity(key);
    if (c.file) h.temp.write((dir / ".vornix/chat.json").string().substr(h.temp.path().string().size() + 1), *c.file);
    ASSERT_TRUE(record_conversation_folder(*h.agent, key, dir));

    EXPECT_EQ(read_chat_history(h.handle(), key).size(), c.first_read);
    if (c.append) append_chat_message(h.handle(), key, user("new"));

    auto stored = stored_chat(dir);
    if (!c.stored) {
      EXPECT_FALSE(std::filesystem::exists(dir / ".vornix"));
    } else {
      ASSERT_TRUE(stored.is_object()) << test::read_file(dir / ".vornix/chat.json");
      EXPECT_EQ(stored["version"], 1);
      ASSERT_EQ(stored["messages"].size(), *c.stored);
      EXPECT_EQ(stored["messages"][0]["content"], c.first_stored);
      // Later reads serve the capped list.
      EXPECT_EQ(read_chat_history(h.handle(), key).size(), *c.stored);
    }
    bool damaged = false;
    if (std::filesystem::exists(dir / ".vornix"))
      for (const auto& e : std::filesystem::directory_iterator(dir / ".vornix"))
        damaged |= e.path().filename().string().starts_with("chat.json.damaged-");
    EXPECT_EQ(damaged, c.damaged_copy);
    EXPECT_FALSE(std::filesystem::exists(dir / ".vornix/chat.json.tmp"));
  }
}

TEST_F(ChatStoreTest, SavedFileIsCompactWithSortedMembers) {
  auto dir = h.activity("a");
  ASSERT_TRUE(record_conversation_folder(*h.agent, "a", dir));
  append_chat_message(h.handle(), "a", json{{"role", "user"}, {"content", "hi"}});
  EXPECT_EQ(test::read_file(dir / ".vornix/chat.json"), R"({"messages":[{"content":"hi","role":"user"}],"version":1})");
  // Any member a builder adds survives loading and saving unchanged.
  json odd = {{"role", "tool"}, {"tool_call_id", "t1"}, {"content", json::array({{{"type", "text"}, {"text", "ü"}}})},
              {"extra", {{"n", 1.5}, {"z", nullptr}}}};
  append_chat_message(h.handle(), "a", odd);
  EXPECT_EQ(load_chat_file(dir).back(), odd);
}

TEST_F(ChatStoreTest, UnchangedReadWritesNothingAndUnrecordedFolderStaysInMemory) {
  auto dir = h.activity("a");
  const std::string spaced = R"({ "messages": [ {"role": "user", "content": "hi"} ], "version": 1 })";
  h.temp.write("ws/a/.vornix/chat.json", spaced);
  ASSERT_TRUE(record_conversation_folder(*h.agent, "a", dir));
  EXPECT_EQ(read_chat_history(h.handle(), "a").size(), 1u);
  EXPECT_EQ(read_chat_history(h.handle(), "a").size(), 1u);
  EXPECT_EQ(test::read_file(dir / ".vornix/chat.json"), spaced);

  append_chat_message(h.handle(), "nowhere", user("kept"));
  EXPECT_EQ(read_chat_history(h.handle(), "nowhere"), std::vector<ChatMessage>{user("kept")});
}

TEST_F(ChatStoreTest, StoreReplacesTheListAndCaps) {
  auto dir = h.activity("a");
  ASSERT_TRUE(record_conversation_folder(*h.agent, "a", dir));
  append_chat_message(context("a"), user("first"));
  auto list = messages_with_users(410, [](int i) { return i % 5 == 0; });
  store_chat_history(context("a"), list.get<std::vector<ChatMessage>>());
  auto stored = stored_chat(dir)["messages"];
  ASSERT_EQ(stored.size(), 400u);
  EXPECT_EQ(stored[0]["content"], "u10");
}

// A save after an append writes the text kept from the saves before; whatever the operations did
// to the list (appends, caps that drop turns, a long single turn, a replaced list), the file is
// exactly the text of the list as it stands.
TEST_F(ChatStoreTest, EverySaveWritesTheTextOfTheWholeList) {
  auto dir = h.activity("a");
  ASSERT_TRUE(record_conversation_folder(*h.agent, "a", dir));
  auto file_matches_list = [&] {
    EXPECT_EQ(test::read_file(dir / ".vornix/chat.json"), chat_file_text(read_chat_history(h.handle(), "a")));
  };
  auto numbered = [](const char* role, int i) {
    return json{{"role", role}, {"content", "m" + std::to_string(i) + " \"ü\"\n"}, {"n", i}};
  };

  // Turns of one student message and four replies, past the cap: whole turns leave the front.
  for (int i = 0; i < 420; ++i) {
    std::size_t length = append_chat_message(context("a"), numbered(i % 5 ? "assistant" : "user", i));
    ASSERT_EQ(length, read_chat_history(h.handle(), "a").size());
  }
  file_matches_list();
  EXPECT_LE(read_chat_history(h.handle(), "a").size(), 400u);

  // A replaced list, then appends onto it.
  store_chat_history(context("a"),
                     messages_with_users(10, [](int i) { return i == 0; }).get<std::vector<ChatMessage>>());
  file_matches_list();
  EXPECT_EQ(append_chat_message(context("a"), assistant("after the store")), 11u);
  file_matches_list();

  // One long turn: nothing can leave the front, the list grows past the cap.
  for (int i = 0; i < 400; ++i) append_chat_message(context("a"), numbered("tool", i));
  EXPECT_EQ(read_chat_history(h.handle(), "a").size(), 411u);
  file_matches_list();

  // 400 equal student messages and one more that is equal but prints differently (1.0 against 1):
  // the cap drops the first and the list counts as unchanged, so nothing is saved; the next save
  // writes the message as it is now.
  const json one = {{"role", "user"}, {"content", "same"}, {"n", 1}};
  json one_float = one;
  one_float["n"] = 1.0;
  store_chat_history(context("a"), std::vector<ChatMessage>(400, one));
  const std::string before = test::read_file(dir / ".vornix/chat.json");
  EXPECT_EQ(append_chat_message(context("a"), one_float), 400u);
  EXPECT_EQ(test::read_file(dir / ".vornix/chat.json"), before);
  append_chat_message(context("a"), user("next"));
  file_matches_list();
  EXPECT_NE(test::read_file(dir / ".vornix/chat.json").find(R"("n":1.0)"), std::string::npos);
}

TEST_F(ChatStoreTest, TwoConversationsAppendedFromEightThreadsGiveTwoCompleteFiles) {
  auto a = h.activity("a"), b = h.activity("b");
  ASSERT_TRUE(record_conversation_folder(*h.agent, "a", a));
  ASSERT_TRUE(record_conversation_folder(*h.agent, "b", b));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 12; ++i)
        append_chat_message(context(t % 2 ? "a" : "b"), user(std::string(2000, 'x') + std::to_string(t * 100 + i)));
    });
  for (auto& t : threads) t.join();
  for (const auto& dir : {a, b}) {
    auto stored = stored_chat(dir);
    ASSERT_TRUE(stored.is_object());
    EXPECT_EQ(stored["messages"].size(), 48u);
    EXPECT_EQ(stored["messages"], json(load_chat_file(dir)));
  }
}

TEST_F(ChatStoreTest, AFolderChangeReloadsFromTheNewFolder) {
  auto a = h.activity("a"), b = h.activity("b");
  h.temp.write("ws/b/.vornix/chat.json", chat_text(json::array({user("from b")})));
  ASSERT_TRUE(record_conversation_folder(*h.agent, "k", a));
  append_chat_message(h.handle(), "k", user("in a"));

  ASSERT_TRUE(record_conversation_folder(*h.agent, "k", b));
  EXPECT_EQ(read_chat_history(h.handle(), "k"), std::vector<ChatMessage>{user("from b")});
  append_chat_message(h.handle(), "k", user("more"));
  EXPECT_EQ(stored_chat(b)["messages"], json::array({user("from b"), user("more")}));
  EXPECT_EQ(stored_chat(a)["messages"], json::array({user("in a")}));
}

TEST_F(ChatStoreTest, BrokenLocksAndMissingState) {
  auto dir = h.activity("a");
  ASSERT_TRUE(record_conversation_folder(*h.agent, "a", dir));
  h.agent->conversations.poison();
  // Without a folder the history is served from memory and nothing is saved.
  append_chat_message(h.handle(), "a", user("x"));
  EXPECT_EQ(read_chat_history(h.handle(), "a").size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir / ".vornix"));

  h.agent->histories.poison();
  EXPECT_TRUE(read_chat_history(h.handle(), "a").empty());

  app::AppHandle bare;
  append_chat_message(bare, "a", user("x"));
  EXPECT_TRUE(read_chat_history(bare, "a").empty());
}

// A chat.json that is a FIFO, a link or far too large is damaged: the read comes back at once and
// small, and the first save moves it aside (the link itself, never its target). A ".vornix" that is a
// link is set aside and the chat is written into a real folder.
TEST_F(ChatStoreTest, AChatFileThatIsNoPlainFileIsDamagedAndNeverFollowed) {
  namespace fs = std::filesystem;
  test::TempDir elsewhere;
  const auto big = elsewhere.path() / "big";
  {
    // Sparse: as large as the probe's file, without the disk it would take.
    std::ofstream(big).put('{');
    fs::resize_file(big, std::uintmax_t{1} << 30);
  }
  elsewhere.write("chat.json", chat_text(json::array({user("outside")})));
  const std::string outside_chat = test::read_file(elsewhere.path() / "chat.json");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
    bool damaged;  // kept aside as chat.json.damaged-*
  };
  const Case cases[] = {
      {"a FIFO", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / ".vornix/chat.json").c_str(), 0600), 0); }, true},
      {"a link to a large file", [&](const fs::path& d) { fs::create_symlink(big, d / ".vornix/chat.json"); }, true},
      {"a sparse file past the limit",
       [](const fs::path& d) {
         std::ofstream(d / ".vornix/chat.json").put('{');
         fs::resize_file(d / ".vornix/chat.json", kChatFileBytesMax + 1);
       },
       true},
      {"its folder a link",
       [&](const fs::path& d) {
         fs::remove(d / ".vornix");
         fs::create_directory_symlink(elsewhere.path(), d / ".vornix");
       },
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = "odd" + std::to_string(n++);
    auto dir = h.activity(key);
    fs::create_directories(dir / ".vornix");
    c.plant(dir);
    ASSERT_TRUE(record_conversation_folder(*h.agent, key, dir));
    test::reset_peak_resident();
    const auto before = test::resident_bytes();
    auto first = std::async(std::launch::async, [&] { return read_chat_history(h.handle(), key).size(); });
    ASSERT_EQ(first.wait_for(test::kHangGuard), std::future_status::ready);
    EXPECT_EQ(first.get(), 0u);
    EXPECT_LT(test::peak_resident_bytes(), before + (64u << 20));
    append_chat_message(h.handle(), key, user("new"));

    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / ".vornix")));
    EXPECT_EQ(stored_chat(dir)["messages"], json::array({user("new")}));
    bool damaged = false;
    for (const auto& e : fs::directory_iterator(dir / ".vornix"))
      damaged |= e.path().filename().string().starts_with("chat.json.damaged-");
    EXPECT_EQ(damaged, c.damaged);
    EXPECT_EQ(fs::file_size(big), std::uintmax_t{1} << 30);
    EXPECT_EQ(test::read_file(elsewhere.path() / "chat.json"), outside_chat);
  }
}

}  // namespace
}  // namespace vornix::agent
