/*
 * Calls the workspace-opening command by name through a dispatcher, with the home state in a
 * shared registry and the workspace root in a temporary folder. The stored project goes from
 * absent, to present without an activity, to complete, and the answer has to follow what was last
 * written.
 */
#include "workspace/workspace_command.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "command/call.hpp"
#include "temp_dir.hpp"

namespace vornix::workspace {
namespace {
namespace fs = std::filesystem;

TEST(WorkspaceCommand, OpensTheCurrentActivityThroughTheDispatcher) {
  testing::TempDir tmp;
  auto states = std::make_shared<shell::StateRegistry>();
  auto home = std::make_shared<app::HomeState>();
  states->manage(home);
  command::Dispatcher dispatcher(app::AppHandle{.states = states});
  OpenServices services{
      .workspace_root = [&] { return tmp.path(); },
      .prepare_runtimes = [](const auto&, const auto&) -> Result<std::string> { return std::string("{}"); },
      .log = nullptr,
  };
  dispatcher.provide("workspace_open", workspace_open_body([] { return std::nullopt; }, services));

  auto answer = test::call(dispatcher, "workspace_open");
  // The outer layer must hold an answer and the inner one an error: a refusal is still an answered
  // call.
  ASSERT_TRUE(answer && !answer->has_value());
  EXPECT_EQ(answer->error(), "열린 활동이 없어요");

  // A current project without an activity opens nothing either.
  app::CurrentProject project{
      .id = "p1", .name = "Project", .server = "https://s", .activity = {}, .view = "workspace"};
  ASSERT_TRUE(home->current.write([&](auto& v) { v = project; }).has_value());
  answer = test::call(dispatcher, "workspace_open");
  EXPECT_EQ(answer->error(), "열린 활동이 없어요");

  // Changing the local copy reaches nothing by itself; the write below stores it where the next
  // call looks.
  project.activity = app::ActivityRef{"a1", "Quiz"};
  ASSERT_TRUE(home->current.write([&](auto& v) { v = project; }).has_value());
  answer = test::call(dispatcher, "workspace_open");
  ASSERT_TRUE(answer && answer->has_value()) << answer->error();
  auto json = nlohmann::json::parse(**answer);
  EXPECT_EQ(json["key"], "a1");
  EXPECT_EQ(json["activityName"], "Quiz");
  // The folder is the root, then the project id, then the activity id.
  EXPECT_EQ(json["dir"], (tmp.path() / "p1" / "a1").string());
  EXPECT_TRUE(fs::exists(tmp.path() / "p1" / "a1" / "package.json"));
}

}  // namespace
}  // namespace vornix::workspace
