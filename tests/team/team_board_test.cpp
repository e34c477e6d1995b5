// The board update: the prompt, reading a board out of the model's reply, and the request with
// its log lines.
#include "team/team_board.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "local-platform/platform_ai_server.hpp"
#include "support/recording_shell.hpp"
#include "support/wait.hpp"
#include "team_harness.hpp"

namespace vornix::team {
namespace {

using nlohmann::json;

// With no held board the prompt must still show an empty board holding both keys, and a line break
// inside the request goes through untouched. The whole text is compared, so a change to the
// wording has to be made here as well.
TEST(TeamBoardTest, PromptText) {
  // The two raw literals join with no line break between them, so the JSON shape at the end is one
  // single line in the prompt.
  const std::string golden = R"(Current board (JSON):
{"goals":[],"next":[]}

A request just finished.
Requested by: Mina
Request: make the button blue
and round
Outcome: 파랗게 했어요

Update the board:
- goals are short (at most 12 words) features or tasks as the team would say them, not file names;
- set the request's goal to "done" (or "blocked", with why in note, when it failed); add it if it is new;
- keep the other goals unless this outcome changes them; at most 25 goals, dropping the oldest done ones first;
- "by" is who asked for it; "next" is 1-5 sensible next steps;
- write in the language the team uses.
Return exactly this JSON shape: {"goals":[{"title":"…","status":"done"|"active"|"blocked","note":"…","by":"…"}],)"
    R"("next":["…"]})";
  EXPECT_EQ(board_user_prompt(nullptr, "Mina", "make the button blue\nand round", "파랗게 했어요"), golden);

  // The keys are given with next first, yet the prompt shows goals first, because nlohmann::json
  // keeps object keys sorted.
  const json board = {{"next", {"a"}}, {"goals", json::array()}};
  // A request of 2001 characters keeps its first and last 1000, and the marker between them counts
  // the 1 that was dropped. The outcome of 3000 characters passes whole, so the request's limit
  // must not be applied to it.
  auto with_board = board_user_prompt(&board, "", std::string(2001, 'r'), std::string(3000, 'o'));
  EXPECT_NE(with_board.find("Current board (JSON):\n{\"goals\":[],\"next\":[\"a\"]}\n"), std::string::npos);
  EXPECT_NE(with_board.find("Request: " + std::string(1000, 'r') + "\n… (1 characters omitted) …\n" +
                            std::string(1000, 'r') + "\nOutcome: " + std::string(3000, 'o') + "\n"),
            std::string::npos);
}

TEST(TeamBoardTest, ReadingTheReply) {
  json forty = json::array(), twelve = json::array();
  for (int i = 0; i < 40; ++i) forty.push_back({{"title", "g" + std::to_string(i)}});
  for (int i = 0; i < 12; ++i) twelve.push_back(" n" + std::to_string(i) + " ");
  // Together with the object around them, these 130 arrays make 131 nested levels, which the
  // reader refuses.
  const std::string deep = std::string(130, '[') + std::string(130, ']');
  struct Case {
    std::string name, reply;
    json board;  // null: no board
  };
  // Statuses are matched after trimming and without regard to case: "  STUCK " and "Failed" become
  // blocked, while "In progress" and a missing status become active. A goal with a blank title or
  // one that is not an object is dropped, a blank note is left out, and 121 title characters
  // become 120. Steps that are blank or not text are dropped one by one, but goals that are not an
  // array void the whole reply, as do two separate objects.
  const std::vector<Case> cases = {
      {"prose and a fence", "Here it is:\n```json\n{\"goals\":[{\"title\":\"버튼\",\"status\":\"done\"}]}\n```",
       json::parse(R"({"goals":[{"status":"done","title":"버튼"}],"next":[]})")},
      {"statuses",
       R"({"goals":[{"title":"a","status":"Done"},{"title":"b","status":"  STUCK "},{"title":"c","status":"Failed"},
                    {"title":"d","status":"In progress"},{"title":"e"}]})",
       json::parse(R"({"goals":[{"status":"done","title":"a"},{"status":"blocked","title":"b"},
                                {"status":"blocked","title":"c"},{"status":"active","title":"d"},
                                {"status":"active","title":"e"}],"next":[]})")},
      {"titles, notes and by trimmed and cut",
       R"({"goals":[{"title":"   "},{"title":" )" + std::string(121, 't') +
           R"( ","note":"  ","by":" Mina ","extra":1},5],"next":[" go ",3,""],"other":true})",
       json{{"goals", {{{"by", "Mina"}, {"status", "active"}, {"title", std::string(120, 't')}}}}, {"next", {"go"}}}},
      {"at most 30 goals and 10 steps", json{{"goals", forty}, {"next", twelve}}.dump(), nullptr},
      {"next of numbers", R"({"goals":[],"next":[1,2]})", json::parse(R"({"goals":[],"next":[]})")},
      {"goals not an array", R"({"goals":"many"})", nullptr},
      {"no object", "no braces here", nullptr},
      {"two objects", R"({"goals":[]} and {"goals":[]})", nullptr},
      {"too deep", "{\"goals\":[],\"x\":" + deep + "}", nullptr},
  };
  for (const auto& c : cases) {
    auto board = parse_board_reply(c.reply);
    // This row is picked out by name before the null check below, since its nullptr only stands
    // for an expectation too long to write in the table.
    if (c.name == "at most 30 goals and 10 steps") {
      ASSERT_TRUE(board);
      EXPECT_EQ((*board)["goals"].size(), 30u);
      EXPECT_EQ((*board)["goals"][29]["title"], "g29");
      EXPECT_EQ((*board)["next"].size(), 10u);
      EXPECT_EQ((*board)["next"][0], "n0");
      continue;
    }
    // The optional itself is compared, so a missing board shows up as a mismatch instead of being
    // dereferenced.
    if (c.board.is_null()) EXPECT_FALSE(board) << c.name;
    else EXPECT_EQ(board, std::optional<Json>(c.board)) << c.name;
  }
  // Four arrays fewer than in the refused row, under the same unused key, so the two replies
  // bracket the depth limit.
  auto depth_128 = "{\"goals\":[]," + std::string("\"x\":") + std::string(126, '[') + std::string(126, ']') + "}";
  EXPECT_TRUE(parse_board_reply(depth_128)) << "128 levels are fine";
}

// A reply that ends in good order: one text chunk, the finish reason, then the done marker. Rows
// that need a broken or empty stream build their own.
test::AiReply board_stream(const std::string& text) {
  return test::AiReply::stream().send(test::sse_text(text)).send(test::sse_finish("stop")).send(test::sse_done());
}

TEST(TeamBoardTest, TheRequestAndItsFailures) {
  test::PlatformAiServer ai;
  test::TestApp app;
  app.settings.server = ai.origin();
  app.shell->view->cookies = {{"sid", "s1"}};
  const std::string board_text = R"({"goals":[{"title":"파란 버튼","status":"done","by":"Mina"}],"next":["색 고르기"]})";
  struct Case {
    std::string name;
    test::AiReply reply;
    bool board;
    std::string log;  // the event log line, empty: none
  };
  // Content that arrived before the connection broke is still read as a board, and without a log
  // line. When the stream holds only an error chunk, the number in the log is the chunk's own
  // code, here 529, and a stream with nothing in it is logged as 0.
  const std::vector<Case> cases = {
      {"a board", board_stream("```json\n" + board_text + "\n```"), true, ""},
      {"busy relay", test::AiReply::status(503, R"({"error":{"message":"too many"}})"), false,
       "team-board failed (503): too many"},
      {"not a board", board_stream(R"({"goals":"x"})"), false, R"(team-board: not a board: {"goals":"x"})"},
      {"empty reply", test::AiReply::stream().send(test::sse_finish("stop")).send(test::sse_done()), false,
       "team-board: not a board: "},
      {"cut after content", test::AiReply::stream().send(test::sse_text(board_text)).cut(), true, ""},
      {"error chunk only", test::AiReply::stream().send(test::sse(R"({"error":{"message":"overloaded","code":529}})")),
       false, "team-board failed (529): overloaded"},
      {"nothing at all", test::AiReply::stream(), false,
       "team-board failed (0): the server ended the reply before it began"},
  };
  const json held = {{"goals", json::array()}, {"next", json::array()}};
  // The replies are queued up front and used in order, so each update may send only one request. A
  // retry would take the reply meant for the next row.
  for (const auto& c : cases) ai.queue_chat_for("board", c.reply);
  for (const auto& c : cases) {
    // The log is shared by all rows, so its size is noted first. Without that, a line left by an
    // earlier row could pass for this one's.
    const auto logs = app.log.size();
    auto board = update_team_board(app.handle(), &held, "Mina", "make the button blue", "done");
    EXPECT_EQ(board.has_value(), c.board) << c.name;
    if (c.board) { EXPECT_EQ((*board)["goals"][0]["title"], "파란 버튼") << c.name; }
    if (c.log.empty()) EXPECT_EQ(app.log.size(), logs) << c.name;
    else EXPECT_EQ(app.log.size() > logs ? app.log.back() : std::string("(no line)"), c.log) << c.name;
  }
  auto request = ai.chat_requests_of("board").at(0);
  EXPECT_EQ(request.header("cookie"), "sid=s1");
  EXPECT_FALSE(request.header("user-agent"));
  // The text form of a UUID has 36 characters.
  EXPECT_EQ(request.header("x-vornix-run")->size(), 36u);
  auto body = json::parse(request.body);
  EXPECT_EQ(body["model"], "default");
  EXPECT_EQ(body["stream"], true);
  // Exactly model, stream and messages: a further field in the request fails here.
  EXPECT_EQ(body.size(), 3u);
  EXPECT_EQ(body["messages"][0], json({{"content", kBoardSystemText}, {"role", "system"}}));
  // The expected text comes from the same function that builds the prompt, so this shows only that
  // the arguments reach it. The wording itself is pinned in PromptText.
  EXPECT_EQ(body["messages"][1]["content"], board_user_prompt(&held, "Mina", "make the button blue", "done"));

  // No server: one line, no board.
  app.settings.server = "http://127.0.0.1:9";
  EXPECT_FALSE(update_team_board(app.handle(), nullptr, "Mina", "t", "o"));
  // Only the fixed start is compared, because the connection's own error text follows it.
  EXPECT_TRUE(app.log.back().starts_with("team-board failed (0): 서버에 연결하지 못했어요: ")) << app.log.back();
}

TEST(TeamBoardTest, AnUpdateHandsItsBoardToTheSession) {
  test::TeamHarness h;
  test::PlatformAiServer ai(h.platform.server());
  ai.queue_chat_for("board", board_stream(R"({"goals":[],"next":["다음"]})"));
  auto runner = h.runner();
  Order order;
  order.id = "o5";
  order.author_name = "Mina";
  order.text = "t";
  spawn_board_update(runner, order, "done");
  // The update runs apart from this thread, which learns of the result through the session's wake
  // flag. The board has to be queued before the flag is raised, because the list is read right
  // after the wait.
  ASSERT_TRUE(test::wait_until([&] { return runner.session->wake.take(); }));
  auto boards = take_all(runner.session->pending_boards);
  ASSERT_EQ(boards.size(), 1u);
  // A board travels with the id of the order it was made for.
  EXPECT_EQ(boards[0].first, "o5");
  EXPECT_EQ(*boards[0].second, json::parse(R"({"goals":[],"next":["다음"]})"));
}

}  // namespace
}  // namespace vornix::team
