// The whole program from an open link to a command in the activity's terminal: the real window
// driven through WebKitWebDriver, the platform stand-in, the runtime archive of scripts/make-runtimes.
#include <gtest/gtest.h>

#include <filesystem>

#include "local-platform/platform_standin.hpp"
#include "support/build_tree.hpp"
#include "support/program_env.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace vornix::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;



std::string rows_text(const json& rows) {
  std::string out;
  if (rows.is_array())
    for (const auto& r : rows) out += r.get<std::string>() + "\n";
  return out;
}

TEST(WorkspaceWindow, OpenLinkOpensTheActivityAndItsTerminalRunsCommands) {
  if (auto why = window_test_unavailable(kWebDriverBinary)) GTEST_SKIP() << *why;
  const fs::path resources = source_tree() / "resources";

  TempDir temp;
  const fs::path& t = temp.path();
  const fs::path data = window_data_folder("window-test-data");
  fresh_data_folder(data);

  PlatformStandIn standin;
  // "첫 활동" as the activity's name.
  const std::string link =
      standin.open_link() + "&activity=a1&activityName=%EC%B2%AB%20%ED%99%9C%EB%8F%99&view=workspace";
  const fs::path activity = t / "workspace" / "p1" / "a1";

  auto env = program_env(t, standin.origin());
  env["VORNIX_DATA_DIR"] = data.string();
  env["VORNIX_RESOURCES_DIR"] = resources.string();
  WebDriverWindow win(program_binary(), {link}, env);
  ASSERT_TRUE(win.ok()) << win.error();

  // The link opens the workspace view; the first opening also makes the activity's Python
  // environment, which takes several seconds on a busy machine.
  json title = win.wait_for(
      "return !document.getElementById('workspace-open').hidden && "
      "document.getElementById('workspace-title').textContent");
  ASSERT_EQ(title, "Stand-in › 첫 활동")
      << win.execute("return document.getElementById('workspace-empty').textContent").dump() << "\n"
      << read_file(data / "deeplink.log");
  EXPECT_EQ(win.execute("return document.getElementById('workspace-title').title"), activity.string());
  EXPECT_EQ(win.execute("return document.getElementById('project-chip').textContent"), "Stand-in › 첫 활동");

  // The starter was seeded with the activity's name, next to the activity's Python environment.
  EXPECT_NE(read_file(activity / "index.html").find("<title>첫 활동</title>"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(activity / "package.json"));
  EXPECT_TRUE(fs::is_regular_file(activity / "vornix" / "vite-plugin.ts"));
  EXPECT_TRUE(fs::exists(activity / ".venv" / "bin" / "python"));

  // Opening the drawer starts the shell in the activity folder: its prompt names the folder.
  ASSERT_TRUE(win.click("#toggle-terminal"));
  json prompt = win.wait_for(std::string("return (() => {") + kTerminalRows +
                                 "})()?.some((r) => r.startsWith('vornix a1 $'))");
  ASSERT_EQ(prompt, true) << rows_text(win.execute(kTerminalRows)) << win.output();

  // Typed keys go through the widget to the shell, and its answer comes back into the widget.
  ASSERT_TRUE(win.send_keys(".term-host:not([hidden]) .xterm-helper-textarea", "echo $((6*7))\ue007"));
  json answered = win.wait_for(std::string("return (() => {") + kTerminalRows + "})()?.includes('42')");
  EXPECT_EQ(answered, true) << rows_text(win.execute(kTerminalRows));
  ASSERT_TRUE(win.send_keys(".term-host:not([hidden]) .xterm-helper-textarea", "pwd\ue007"));
  json in_folder = win.wait_for(
      std::string("return (() => {") + kTerminalRows + "})()?.includes(" + json(activity.string()).dump() + ")");
  EXPECT_EQ(in_folder, true) << rows_text(win.execute(kTerminalRows));

  // Let the view paint the last output before it is captured.
  win.execute_async(
      "const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => "
      "done(true)));");
  EXPECT_TRUE(win.screenshot(build_tree() / "artifacts" / "workspace-terminal.png"));

  const std::string log = read_file(data / "deeplink.log");
  EXPECT_NE(log.find(" ui workspace-open a1 " + activity.string() + "\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace vornix::test
