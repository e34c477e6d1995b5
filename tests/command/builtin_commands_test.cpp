// The bodies the command layer carries itself, called through the dispatcher.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/state.hpp"
#include "command/call.hpp"
#include "command/dispatcher.hpp"
#include "support/recording_shell.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

// The dev subsystem's server record, completed here with what the tests need.
struct vornix::app::DevServer {
  std::string status;
  int restarts = 0;
};

namespace vornix::command {
namespace {

using test::call;

struct ChatHook {
  std::vector<std::string> read;
};

// Wires a dispatcher to stub services that record their input in this fixture. The fixture keeps
// its own shared pointers to the managed states, so a test can prepare what a command will read
// and inspect what it wrote.
class BuiltinCommands : public ::testing::Test {
 protected:
  BuiltinCommands() {
    // The workspace root is this fixture's temp folder, and the two server variables are unset so
    // that values from the surrounding environment cannot change the result.
    env.set("VORNIX_WORKSPACE", workspace.path().string()).unset("VORNIX_SERVER").unset("VORNIX_ALLOWED_SERVERS");
    harness.states->manage(home);
    harness.states->manage(agent);
    harness.states->manage(dev);
    CommandServices services;
    services.read_chat_history = [this](const app::AppHandle&, const std::string& conversation) {
      chat_reads.push_back(conversation);
      return std::string(R"([{"role":"user"}])");
    };
    // Joins token, image and error with bars and writes none for an absent value, so a whole call
    // can be compared as one string such as t|none|none.
    services.finish_capture = [this](app::AgentState&, const std::string& token, const std::optional<std::string>& image,
                                     const std::optional<std::string>& error) {
      captures.push_back(token + "|" + image.value_or("none") + "|" + error.value_or("none"));
    };
    services.dev_status = [](app::DevServer& s) { return s.status; };
    // Reads npm_needed at call time through the captured pointer, so a test can change the answer
    // after the dispatcher is built.
    services.npm_install_needed = [this](const std::filesystem::path&) { return npm_needed; };
    services.restart_dev_worker = [](app::DevServer& s) { ++s.restarts; };
    dispatcher = std::make_unique<Dispatcher>(harness.handle(), services);
  }

  test::ScopedEnv env;
  test::TempDir workspace;
  test::TestApp harness;
  std::shared_ptr<app::HomeState> home = std::make_shared<app::HomeState>();
  std::shared_ptr<app::AgentState> agent = std::make_shared<app::AgentState>();
  std::shared_ptr<app::DevState> dev = std::make_shared<app::DevState>();
  std::unique_ptr<Dispatcher> dispatcher;
  std::vector<std::string> chat_reads, captures;
  bool npm_needed = true;
};

TEST_F(BuiltinCommands, SetViewShowsOnlyForExactlyHome) {
  EXPECT_EQ(call(*dispatcher, "set_view", R"({"view":"home"})")->value(), "null");
  // The match is exact and case-sensitive: both Home and the empty string hide the view, yet
  // neither counts as an error.
  EXPECT_EQ(call(*dispatcher, "set_view", R"({"view":"Home"})")->value(), "null");
  EXPECT_EQ(call(*dispatcher, "set_view", R"({"view":""})")->value(), "null");
  EXPECT_EQ(harness.shell->view->taken(), (std::vector<std::string>{"show", "hide", "hide"}));

  EXPECT_EQ(call(*dispatcher, "set_view", "{}")->error(),
            "invalid args `view` for command `set_view`: command set_view missing required key view");
  // taken() gave show, hide, hide above, so an empty list now shows that it hands its records over
  // once and that the rejected call never reached the view.
  EXPECT_TRUE(harness.shell->view->taken().empty());

  // An error from the view itself is passed on word for word, while a missing view has its own
  // text.
  harness.shell->view->fail_visible = "view gone";
  EXPECT_EQ(call(*dispatcher, "set_view", R"({"view":"home"})")->error(), "view gone");
  harness.shell->view = nullptr;
  EXPECT_EQ(call(*dispatcher, "set_view", R"({"view":"home"})")->error(), "home view not ready");
}

TEST_F(BuiltinCommands, OpenLinkOpensWebAddressesOnly) {
  EXPECT_EQ(call(*dispatcher, "open_link", R"({"url":"mailto:a@b.c"})")->error(), "not a web page (mailto)");
  auto bad = call(*dispatcher, "open_link", R"({"url":"not a url"})");
  EXPECT_EQ(bad->error(), "bad url: relative URL without a base");
  // Both refusals above must come before the shell is asked to open anything.
  EXPECT_TRUE(harness.shell->opened.empty());

  // The shell receives the parsed address and not the typed text: scheme and host become lower
  // case and the default port 443 is dropped, while path, query and fragment stay as they were.
  EXPECT_EQ(call(*dispatcher, "open_link", R"({"url":"HTTPS://Example.com:443/a/b?q=1#frag"})")->value(), "null");
  EXPECT_EQ(harness.shell->opened, std::vector<std::string>{"https://example.com/a/b?q=1#frag"});

  harness.shell->open_error = "no browser";
  EXPECT_EQ(call(*dispatcher, "open_link", R"({"url":"http://127.0.0.1:9/"})")->error(), "no browser");
}

TEST_F(BuiltinCommands, LogUiEventKeepsThreeHundredCharacters) {
  std::string korean;
  for (int i = 0; i < 301; ++i) korean += "가";  // 3 bytes each
  call(*dispatcher, "log_ui_event", nlohmann::json{{"message", korean}}.dump());
  call(*dispatcher, "log_ui_event", R"({"message":"two\nlines"})");
  ASSERT_EQ(harness.log.size(), 2u);
  // The limit counts characters, not bytes: 301 syllables are cut to 300, which is 900 bytes, so
  // no syllable is split.
  EXPECT_EQ(harness.log[0], "ui " + korean.substr(0, 900));
  EXPECT_EQ(harness.log[1], "ui two\nlines");
}

TEST_F(BuiltinCommands, HomeRecordsAnswerNullUntilSetAndStayAfterReading) {
  EXPECT_EQ(call(*dispatcher, "current_project")->value(), "null");
  EXPECT_EQ(call(*dispatcher, "link_rejection")->value(), "null");
  (void)home->rejection.write([](auto& r) { r = app::reject_link("invalid project id"); });
  // Reads the record twice, because a command that cleared it on reading would answer null the
  // second time.
  auto first = call(*dispatcher, "link_rejection")->value();
  EXPECT_EQ(first, call(*dispatcher, "link_rejection")->value());
  EXPECT_EQ(first, R"j({"error":"invalid project id","notice":"링크를 열 수 없어요 (invalid project id)"})j");
  // A poisoned lock here reads as no project and gives no error, unlike agent_history, which
  // reports the poisoning.
  home->current.poison();
  EXPECT_EQ(call(*dispatcher, "current_project")->value(), "null");
}

TEST_F(BuiltinCommands, GoHomeWithoutHomeViewStartsNoProbe) {
  harness.shell->view = nullptr;
  EXPECT_EQ(call(*dispatcher, "go_home")->error(), "home view not ready");
  // The view has to be checked before a probe is started, otherwise a failed call would leave one
  // behind.
  EXPECT_TRUE(harness.probes.empty());
}

TEST_F(BuiltinCommands, DevDepsRestartsOnlySettledServersThatNeedPackages) {
  auto inside = workspace.path() / "act";
  std::filesystem::create_directories(inside);
  auto args = nlohmann::json{{"dir", inside.string()}}.dump();

  // No dev server for the folder: nothing happens.
  EXPECT_EQ(call(*dispatcher, "dev_deps", args)->value(), "null");

  // The map is keyed by the folder path, so the command has to arrive at this same path from the
  // text in dir.
  auto server = std::make_shared<app::DevServer>();
  (void)dev->servers.write([&](auto& map) { map[inside] = server; });
  // Each row holds the status, whether packages are needed, and the expected restarts. Installing
  // and starting stay at 0 even when packages are needed; running restarts only when they are.
  for (auto [status, needed, restarts] : {std::tuple{"installing", true, 0}, {"starting", true, 0},
                                          {"running", false, 0}, {"running", true, 1}, {"failed", true, 1},
                                          {"stopped", true, 1}}) {
    // The count goes back to 0 for every row, since all rows share one server object and the
    // counts would otherwise add up.
    server->status = status, server->restarts = 0, npm_needed = needed;
    EXPECT_EQ(call(*dispatcher, "dev_deps", args)->value(), "null");
    EXPECT_EQ(server->restarts, restarts) << status << needed;
  }

  EXPECT_EQ(call(*dispatcher, "dev_deps", R"({"dir":"/"})")->error(), "작업 폴더가 아니에요");
}

TEST_F(BuiltinCommands, AgentHistoryRecordsTheFolderOnlyInsideTheWorkspace) {
  auto inside = workspace.path() / "act";
  std::filesystem::create_directories(inside);
  EXPECT_EQ(call(*dispatcher, "agent_history", R"({"conversation":"c1","dir":"/tmp"})")->error(), "작업 폴더가 아니에요");
  // A refused folder must leave no trace: nothing is recorded for c1 and the stored history is not
  // read.
  EXPECT_TRUE(agent->conversation_dirs.read([](const auto& m) { return m.empty(); }));
  EXPECT_TRUE(chat_reads.empty());

  auto answer = call(*dispatcher, "agent_history", nlohmann::json{{"conversation", "c1"}, {"dir", inside.string()}}.dump());
  // The text from the history service is passed through unchanged as the answer.
  EXPECT_EQ(answer->value(), R"([{"role":"user"}])");
  EXPECT_EQ(chat_reads, std::vector<std::string>{"c1"});
  EXPECT_EQ(agent->conversation_dirs.read([](const auto& m) { return m.at("c1"); }), inside);

  // The folder map has to be locked to record the folder, so a poisoned lock fails the whole
  // command, even though the same call succeeded just before.
  agent->conversation_dirs.poison();
  answer = call(*dispatcher, "agent_history", nlohmann::json{{"conversation", "c1"}, {"dir", inside.string()}}.dump());
  EXPECT_EQ(answer->error(), "poisoned lock: another task failed inside");
}

TEST_F(BuiltinCommands, AgentResetDropsHistoryAndTheStoredConversationOfARecordedFolder) {
  auto dir = workspace.path() / "act";
  // This file belongs to the folder that is later recorded for c1. It has to survive the reset of
  // c2 and go with the reset of c1.
  auto chat = workspace.write("act/.vornix/chat.json", "[]");
  (void)agent->histories.write([](auto& m) { m["c1"] = nullptr, m["c2"] = nullptr; });

  // c2's folder was never recorded: only its cached history goes.
  EXPECT_EQ(call(*dispatcher, "agent_reset", R"({"conversation":"c2"})")->value(), "null");
  EXPECT_TRUE(std::filesystem::exists(chat));
  EXPECT_EQ(agent->histories.read([](const auto& m) { return m.count("c2"); }), 0u);

  (void)agent->conversation_dirs.write([&](auto& m) { m["c1"] = dir; });
  EXPECT_EQ(call(*dispatcher, "agent_reset", R"({"conversation":"c1"})")->value(), "null");
  EXPECT_FALSE(std::filesystem::exists(chat));
  EXPECT_EQ(agent->histories.read([](const auto& m) { return m.size(); }), 0u);
  // The folder entry stays; a second reset finds no file and still answers null.
  EXPECT_EQ(agent->conversation_dirs.read([](const auto& m) { return m.count("c1"); }), 1u);
  EXPECT_EQ(call(*dispatcher, "agent_reset", R"({"conversation":"c1"})")->value(), "null");
}

TEST_F(BuiltinCommands, CaptureDoneTreatsMissingAndNullImageAlike) {
  call(*dispatcher, "agent_capture_done", R"({"token":"t"})");
  call(*dispatcher, "agent_capture_done", R"({"token":"t","image":null,"error":null})");
  call(*dispatcher, "agent_capture_done", R"({"token":"u","image":"data:image/png;base64,AA"})");
  // A missing key and an explicit null both reach the service as empty optionals, so the two
  // records for t are equal. The image is handed over as the full data text, not decoded.
  EXPECT_EQ(captures, (std::vector<std::string>{"t|none|none", "t|none|none", "u|data:image/png;base64,AA|none"}));
}

}  // namespace
}  // namespace vornix::command
