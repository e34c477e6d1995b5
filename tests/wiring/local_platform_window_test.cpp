// What a newcomer sees after "bash scripts/run" without VORNIX_SERVER: the real window, driven
// through WebKitWebDriver, following the local platform stand-in (the vornix_standin program).
// The home view shows the stand-in's sample class project; its open link, followed inside the
// home view, opens the activity's workspace, whose terminal drawer runs a shell.
#include <gtest/gtest.h>

#include <filesystem>

#include "local-platform/local_platform.hpp"
#include "support/build_tree.hpp"
#include "support/program_env.hpp"
#include "support/standin_program.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "support/webdriver.hpp"

namespace vornix::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;


TEST(LocalPlatformWindow, HomeViewShowsTheSampleProjectWhoseOpenLinkOpensTheWorkspace) {
  if (auto why = window_test_unavailable(kWebDriverBinary)) GTEST_SKIP() << *why;
  const fs::path resources = source_tree() / "resources";

  TempDir temp;
  const fs::path& t = temp.path();
  const fs::path data = build_tree() / "local-platform-test-data";
  fresh_data_folder(data);

  // The explorer page clicks its open link once loaded: the driver cannot reach into the home view.
  StandInProgram standin({"--follow-open-link"});
  ASSERT_FALSE(standin.origin().empty()) << standin.output();
  const std::string origin = standin.origin();
  auto env = program_env(t, origin);
  env["VORNIX_DATA_DIR"] = data.string();
  env["VORNIX_RESOURCES_DIR"] = resources.string();
  // Started with no link, as scripts/run starts it.
  WebDriverWindow win(program_binary(), {}, env);
  ASSERT_TRUE(win.ok()) << win.error();

  const std::string title = std::string(LocalPlatform::kSampleProjectName) + " › " + LocalPlatform::kSampleActivityName;
  json shown = win.wait_for(
      "return !document.getElementById('workspace-open').hidden && "
      "document.getElementById('workspace-title').textContent");
  const fs::path log_file = data / "deeplink.log";
  ASSERT_EQ(shown, title) << win.execute("return document.getElementById('workspace-empty').textContent").dump() << "\n"
                          << read_file(log_file);

  // The page shows the workspace before the program's log has all its lines: wait for the last one.
  const fs::path activity = t / "workspace" / LocalPlatform::kSampleProject / LocalPlatform::kSampleActivity;
  const std::string opened = std::string(" ui workspace-open ") + LocalPlatform::kSampleActivity + " " +
                             activity.string() + "\n";
  EXPECT_TRUE(wait_until([&] { return read_file(log_file).find(opened) != std::string::npos; }))
      << read_file(log_file);

  // The home view showed the stand-in's explorer page before the page's own link came from it. The
  // page clicks from its own load handler, so the view's "finished" report may come after the link.
  const std::string log = read_file(log_file);
  const std::string project_page =
      origin + "/desktop/explorer/project/" + LocalPlatform::kSampleProject;
  const auto started = log.find(" web-started " + origin + "/desktop/explorer\n");
  const auto loaded = log.find(" web-finished " + origin + "/desktop/explorer\n");
  const auto link = log.find(" vornix://open?server=");
  const auto navigated = log.find(" navigated " + project_page + " view=workspace activity=" +
                                  LocalPlatform::kSampleActivity + "\n");
  ASSERT_NE(started, std::string::npos) << log;
  ASSERT_NE(loaded, std::string::npos) << log;
  ASSERT_NE(link, std::string::npos) << log;
  ASSERT_NE(navigated, std::string::npos) << log;
  EXPECT_LT(started, link) << log;
  EXPECT_LT(link, navigated) << log;
  EXPECT_TRUE(fs::is_regular_file(activity / "package.json"));

  // The terminal drawer starts a shell in the activity folder. The program shows the workspace view
  // a moment after the page has drawn it (the home view was in front): click once the toggle is
  // where a click lands.
  (void)win.wait_for(
      "const b = document.getElementById('toggle-terminal'); const r = b.getBoundingClientRect();"
      " return document.visibilityState === 'visible' && r.width > 0 &&"
      " b.contains(document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2))");
  ASSERT_TRUE(win.click("#toggle-terminal")) << win.last_failure();
  json prompt = win.wait_for(std::string("return (() => {") + kTerminalRows +
                                 "})()?.some((r) => r.startsWith('vornix " + LocalPlatform::kSampleActivity + " $'))");
  std::string rows;
  for (const auto& r : win.execute(kTerminalRows)) rows += r.get<std::string>() + "\n";
  ASSERT_EQ(prompt, true) << rows << win.output();

  win.execute_async(
      "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => "
      "done(true)));");
  EXPECT_TRUE(win.screenshot(build_tree() / "artifacts" / "local-platform-workspace.png"));
}

}  // namespace
}  // namespace vornix::test
