// The program's own commands (view, home page, open project, open links, the page's log lines),
// called through the dispatcher.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/home_state.hpp"
#include "command/call.hpp"
#include "command/home_module.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

namespace vornix::command {
namespace {

using test::call;

// Sets up the commands as the home module supplies them: the module registers its own states and
// bodies, and the test fetches the resulting HomeState back from the registry to prepare records
// in it.
class HomeCommands : public ::testing::Test {
 protected:
  HomeCommands() {
    harness.settings.workspace = workspace.path().string();
    auto module = home_module();
    // States have to be registered before the lookup on the next line, and the bodies can only be
    // provided once the dispatcher exists. The local module pointer ends with this constructor, so
    // the bodies must not count on it.
    module->register_states(*harness.states);
    home = harness.states->get<app::HomeState>();
    dispatcher = std::make_unique<Dispatcher>(harness.handle());
    module->provide_commands(*dispatcher);
  }

  test::TempDir workspace;
  test::TestApp harness;
  std::shared_ptr<app::HomeState> home;
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(HomeCommands, SetViewShowsOnlyForExactlyHome) {
  EXPECT_EQ(call(*dispatcher, "set_view", R"({"view":"home"})")->value(), "null");
  // Anything other than the exact lower-case word hides the view, including the empty string.
  EXPECT_EQ(call(*dispatcher, "set_view", R"({"view":"Home"})")->value(), "null");
  EXPECT_EQ(call(*dispatcher, "set_view", R"({"view":""})")->value(), "null");
  EXPECT_EQ(harness.shell->view->taken(), (std::vector<std::string>{"show", "hide", "hide"}));

  EXPECT_EQ(call(*dispatcher, "set_view", "{}")->error(),
            "invalid args `view` for command `set_view`: command set_view missing required key view");
  // The list was emptied by the previous taken(), so this proves that a call rejected during
  // decoding leaves the view alone.
  EXPECT_TRUE(harness.shell->view->taken().empty());

  harness.shell->view->fail_visible = "view gone";
  EXPECT_EQ(call(*dispatcher, "set_view", R"({"view":"home"})")->error(), "view gone");
  harness.shell->view = nullptr;
  EXPECT_EQ(call(*dispatcher, "set_view", R"({"view":"home"})")->error(), "home view not ready");
}

TEST_F(HomeCommands, OpenLinkOpensWebAddressesOnly) {
  EXPECT_EQ(call(*dispatcher, "open_link", R"({"url":"mailto:a@b.c"})")->error(), "not a web page (mailto)");
  auto bad = call(*dispatcher, "open_link", R"({"url":"not a url"})");
  EXPECT_EQ(bad->error(), "bad url: relative URL without a base");
  // Neither the wrong scheme nor the unparsable text may reach the shell.
  EXPECT_TRUE(harness.shell->opened.empty());

  EXPECT_EQ(call(*dispatcher, "open_link", R"({"url":"HTTPS://Example.com:443/a/b?q=1#frag"})")->value(), "null");
  // What is opened is the normalized address: lower-case scheme and host, no default port 443, and
  // an unchanged path, query and fragment.
  EXPECT_EQ(harness.shell->opened, std::vector<std::string>{"https://example.com/a/b?q=1#frag"});

  harness.shell->open_error = "no browser";
  EXPECT_EQ(call(*dispatcher, "open_link", R"({"url":"http://127.0.0.1:9/"})")->error(), "no browser");
}

TEST_F(HomeCommands, LogUiEventKeepsThreeHundredCharacters) {
  std::string korean;
  for (int i = 0; i < 301; ++i) korean += "가";  // 3 bytes each
  call(*dispatcher, "log_ui_event", nlohmann::json{{"message", korean}}.dump());
  call(*dispatcher, "log_ui_event", R"({"message":"two\nlines"})");
  ASSERT_EQ(harness.log.size(), 2u);
  // 300 characters of 3 bytes each make 900 bytes, so the 301st is dropped whole.
  EXPECT_EQ(harness.log[0], "ui " + korean.substr(0, 900));
  EXPECT_EQ(harness.log[1], "ui two\nlines");
}

TEST_F(HomeCommands, HomeRecordsAnswerNullUntilSetAndStayAfterReading) {
  EXPECT_EQ(call(*dispatcher, "current_project")->value(), "null");
  EXPECT_EQ(call(*dispatcher, "link_rejection")->value(), "null");
  (void)home->rejection.write([](auto& r) { r = app::reject_link("invalid project id"); });
  auto first = call(*dispatcher, "link_rejection")->value();
  // Reading must not use up the record, so the second answer has to equal the first.
  EXPECT_EQ(first, call(*dispatcher, "link_rejection")->value());
  EXPECT_EQ(first, R"j({"error":"invalid project id","notice":"링크를 열 수 없어요 (invalid project id)"})j");
  // For this command a poisoned lock counts as no current project and does not surface as an
  // error.
  home->current.poison();
  EXPECT_EQ(call(*dispatcher, "current_project")->value(), "null");
}

TEST_F(HomeCommands, GoHomeWithoutHomeViewStartsNoProbe) {
  harness.shell->view = nullptr;
  EXPECT_EQ(call(*dispatcher, "go_home")->error(), "home view not ready");
  // Without a view there is nothing to go home to, so the command has to stop before it starts a
  // probe.
  EXPECT_TRUE(harness.probes.empty());
}

}  // namespace
}  // namespace vornix::command
