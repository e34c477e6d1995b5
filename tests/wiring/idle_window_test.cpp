// The real program at rest: an activity open with its dev server running and the preview showing,
// nobody touching anything. Its whole process tree (the program, its web processes, the dev
// server, the terminal's shell) is measured over 30 s in each of four states of the workspace,
// one after the other in one run. The bound is generous; the figures go to the test's output.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "local-platform/platform_standin.hpp"
#include "support/build_tree.hpp"
#include "support/process_tree.hpp"
#include "support/program_env.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace vornix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(IdleWindow, OpenWorkspaceRestsInEachState) {
  if (auto why = window_test_unavailable(kWebDriverBinary)) GTEST_SKIP() << *why;
  TempDir temp;
  const fs::path data = window_data_folder("window-test-data");
  fresh_data_folder(data);
  PlatformStandIn standin;
  auto env = program_env(temp.path(), standin.origin());
  env["VORNIX_DATA_DIR"] = data.string();
  env["VORNIX_RESOURCES_DIR"] = (source_tree() / "resources").string();

  WebDriverWindow win(program_binary(), {standin.open_link() + "&activity=a1&activityName=Idle&view=workspace"}, env);
  ASSERT_TRUE(win.ok()) << win.error();
  ASSERT_EQ(win.wait_for("return document.getElementById('preview-dev-text').textContent === 'Running'"), true)
      << read_file(data / "deeplink.log");
  ASSERT_EQ(win.wait_for("const f = document.querySelector('.preview-frame:not([hidden])');"
                         "return !!f && f.src.startsWith('http://127.0.0.1:')"),
            true);
  // Each state is reached from the one before; the first, as the opening leaves it, waits for the
  // dev server's first page loads to settle, the last a little longer for the dev server's own
  // short burst of work once the preview hides.
  struct State {
    const char* name;
    const char* script;  // brings the workspace into this state
    const char* reached; // true once it is there, or null
    std::chrono::seconds settle;
  };
  // The shell has drawn its prompt and the terminal has the keyboard.
  const std::string terminal_ready = std::string("const r = (() => {") + kTerminalRows +
                                     "})(); return !!r && r.some((l) => l !== '')"
                                     " && document.activeElement?.classList.contains('xterm-helper-textarea')";
  const State states[] = {
      {"terminal closed, preview shown", nullptr, nullptr, 45s},
      {"terminal open and focused", "document.getElementById('toggle-terminal').click(); return true;",
       terminal_ready.c_str(), 20s},
      {"terminal open, unfocused", "document.activeElement.blur(); return true;", nullptr, 5s},
      {"terminal closed, preview hidden",
       "document.getElementById('toggle-terminal').click();"
       "document.querySelector(\".tab[data-view='home']\").click(); return true;",
       nullptr, 10s},
  };
  for (const State& state : states) {
    if (state.script) {
      ASSERT_EQ(win.execute(state.script), true) << state.name;
    }
    if (state.reached) {
      ASSERT_EQ(win.wait_for(state.reached), true) << state.name;
    }
    std::this_thread::sleep_for(state.settle);
    const std::string focus = win.execute("return String(document.activeElement?.className)").dump();
    const TreeCpu cpu = tree_cpu(win.driver_pid(), 30s);
    std::printf("idle, %s: %.2f %% of one core over 30 s (focus on %s; %s)\n", state.name, cpu.percent,
                focus.c_str(), cpu.by_name.c_str());
    std::fflush(stdout);
    // Far above the goal on purpose: a slow or loaded machine shares these cores. What it catches is a
    // page redrawn at frame rate for good: with the terminal focused that cost 30-45 % here, and a
    // focused caret redrawn at frame rate 10 % here and 22 % on a slower CI machine.
    EXPECT_LT(cpu.percent, 20.0) << state.name;
  }
}

}  // namespace
}  // namespace vornix::test
