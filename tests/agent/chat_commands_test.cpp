// agent_history, agent_reset, agent_capture_done and the capture channel.
#include "agent/run/chat_commands.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "agent/conversation/captures.hpp"
#include "agent/conversation/chat_store.hpp"
#include "agent_harness.hpp"

namespace vornix::agent {
namespace {

using nlohmann::json;
using test::user;

// Every test gets its own harness, so recorded folders, cached conversations and open captures do
// not leak between tests. Commands run by name with JSON arguments and answer with JSON text,
// which is why a reset is compared with the string "null" and an empty history with "[]".
class ChatCommandsTest : public ::testing::Test {
 protected:
  test::AgentHarness h;
  Result<std::string> history(const std::string& conversation, const std::filesystem::path& dir) {
    return h.run("agent_history", {{"conversation", conversation}, {"dir", dir.string()}});
  }
  Result<std::string> reset(const std::string& conversation) {
    return h.run("agent_reset", {{"conversation", conversation}});
  }
  // Gives the text of a chat.json in the stored form, version 1.
  static std::string chat(const json& messages) { return json{{"messages", messages}, {"version", 1}}.dump(); }
};

TEST_F(ChatCommandsTest, HistoryRecordsTheFolderAndResetDeletesTheRecordedOnesFile) {
  auto a = h.activity("a"), b = h.activity("b");
  h.temp.write("ws/a/.vornix/chat.json", chat({user("in a"), {{"role", "tool"}, {"content", "[Vornix] note"}}}));
  // A single message needs json::array: a one-element brace list could be taken for the message
  // itself instead of a list holding it.
  h.temp.write("ws/b/.vornix/chat.json", chat(json::array({user("in b")})));

  // Outside the workspace, or missing: refused, nothing recorded, so reset deletes no file.
  EXPECT_EQ(history("k", h.temp.path()), fail("작업 폴더가 아니에요"));
  EXPECT_EQ(history("k", h.root() / "missing"), fail("작업 폴더가 아니에요"));
  EXPECT_EQ(reset("k"), "null");
  EXPECT_TRUE(std::filesystem::exists(a / ".vornix/chat.json"));

  // Every message exactly as stored.
  EXPECT_EQ(json::parse(*history("k", a)), json({user("in a"), {{"role", "tool"}, {"content", "[Vornix] note"}}}));
  // The same conversation now names b, so b replaces a as its recorded folder. The reset below
  // therefore deletes b's file and leaves a's alone.
  EXPECT_EQ(json::parse(*history("k", b)), json::array({user("in b")}));
  EXPECT_EQ(history("k", h.temp.path()), fail("작업 폴더가 아니에요"));  // b stays recorded
  EXPECT_EQ(reset("k"), "null");
  EXPECT_FALSE(std::filesystem::exists(b / ".vornix/chat.json"));
  EXPECT_TRUE(std::filesystem::exists(a / ".vornix/chat.json"));
  // An empty list here shows that the reset also dropped the cached messages, not only the file.
  EXPECT_EQ(*history("k", b), "[]");
  EXPECT_EQ(reset("k"), "null");  // no file left: still null

  // Comes last because the poisoned lock makes the command fail from here on, even for a folder
  // that worked before.
  h.agent->conversations.poison();
  EXPECT_EQ(history("k", b), fail("poisoned lock: another task failed inside"));
}

TEST_F(ChatCommandsTest, ResetOfAConversationNeverNamedKeepsTheFile) {
  auto a = h.activity("a");
  h.temp.write("ws/a/.vornix/chat.json", chat(json::array({user("kept")})));
  // No folder was recorded for "k", so this message has no file to go to. The history read after
  // the reset must show only "kept": the memory was cleared and the file was not touched.
  append_chat_message(h.handle(), "k", user("memory only"));
  EXPECT_EQ(reset("k"), "null");
  EXPECT_EQ(json::parse(*history("k", a)), json::array({user("kept")}));
}

TEST_F(ChatCommandsTest, ResetRacingAppendsNeverBringsTheOldConversationBack) {
  auto a = h.activity("a");
  // Records the folder first, so that the racing appends are saved to disk as well as kept in
  // memory.
  ASSERT_TRUE(history("k", a));
  std::atomic<bool> stop{false};
  std::atomic<int> appended{0};
  std::thread appender([&] {
    for (int n = 0; !stop; ++n) {
      // The running number as content tells how old a surviving message is.
      append_chat_message(h.handle(), "k", json{{"role", "user"}, {"content", n}});
      // Set only after the append has returned. A value of 5 means messages 0 to 4 are complete,
      // while message 5 may still be under way and may rightly survive the reset.
      appended = n + 1;
    }
  });
  for (int i = 0; i < 100; ++i) {
    const int before = appended;
    ASSERT_EQ(reset("k"), "null");
    // Messages appended in full before the reset began are gone for good, in memory and on disk.
    for (const auto& m : read_chat_history(h.handle(), "k")) ASSERT_GE(m["content"].get<int>(), before);
    // The reset deletes the file and no append may have followed yet, so there may be nothing on
    // disk to check.
    auto stored = test::stored_chat(a);
    if (stored.is_object())
      for (const auto& m : stored["messages"]) ASSERT_GE(m["content"].get<int>(), before);
  }
  // The appender loops until it sees this flag, so it must be set before the join.
  stop = true;
  appender.join();
}

TEST_F(ChatCommandsTest, CaptureAnswers) {
  struct Case {
    const char* name;
    json args;
    CaptureAnswer answer;
  };
  // A null error counts as none and gives kNoPicture, while an empty string is passed on as the
  // error it is.
  const Case cases[] = {
      {"picture wins over an error",
       {{"image", "data:image/png;base64,AA"}, {"error", "x"}},
       "data:image/png;base64,AA"},
      {"not a picture, no error", {{"image", "data:text/plain,hi"}, {"error", nullptr}}, std::unexpected(kNoPicture)},
      {"too short", {{"image", "data:image"}}, std::unexpected(kNoPicture)},
      {"empty error", {{"image", nullptr}, {"error", ""}}, std::unexpected("")},
      {"the page's own failure",
       {{"error", "미리보기에 앱이 보이지 않아 사진을 찍지 못했어요"}},
       std::unexpected("미리보기에 앱이 보이지 않아 사진을 찍지 못했어요")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = open_capture(*h.agent, "7-100");
    ASSERT_TRUE(opened);
    auto args = c.args;
    args["token"] = "7-100";
    // The answer must arrive before the future is read below, since get() blocks until there is
    // one.
    EXPECT_EQ(h.run("agent_capture_done", args), "null");
    EXPECT_EQ(opened->second.get(), c.answer);
    // Answered once: a second answer changes nothing.
    EXPECT_EQ(h.run("agent_capture_done", args), "null");
  }
  // A token that was never opened gets the same "null" as a known one.
  EXPECT_EQ(h.run("agent_capture_done", {{"token", "never"}}), "null");
}

TEST_F(ChatCommandsTest, ReplacedChannelClosesAndRemovalTouchesOnlyItsOwnEntry) {
  auto first = open_capture(*h.agent, "t");
  auto second = open_capture(*h.agent, "t");
  ASSERT_TRUE(first && second);
  // Opening "t" again drops the first channel's promise unanswered, so its waiter gets an
  // exception instead of blocking forever.
  EXPECT_THROW(first->second.get(), std::future_error);

  // Removal compares the entry's identity as well as the token, so a waiter that was replaced
  // cannot close its successor's channel.
  remove_capture(*h.agent, "t", first->first);  // no longer its entry
  EXPECT_EQ(h.agent->captures.read([](const auto& m) { return m.size(); }), 1u);
  remove_capture(*h.agent, "t", second->first);
  EXPECT_EQ(h.agent->captures.read([](const auto& m) { return m.size(); }), 0u);
  // A late answer finds nothing and is discarded.
  EXPECT_EQ(h.run("agent_capture_done", {{"token", "t"}, {"image", "data:image/png;base64,AA"}}), "null");
}

}  // namespace
}  // namespace vornix::agent
