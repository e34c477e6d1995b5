// The real program at rest: an activity open with its dev server running and the preview showing,
// nobody touching anything. Its whole process tree (the program, its web processes, the dev
// server, the terminal's shell) is measured over 30 s after 15 s of rest, in four states of the
// workspace. The bound is generous; the figures go to the test's output.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "support/platform_standin.hpp"
#include "support/program_env.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace vornix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ProcTimes {
  pid_t ppid = 0;
  long long ticks = 0;  // user + system time
};

std::map<pid_t, ProcTimes> all_processes() {
  std::map<pid_t, ProcTimes> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold blanks and parentheses: fields start after the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    long long ppid = 0, skip = 0, utime = 0, stime = 0;
    fields >> state >> ppid;
    for (int i = 0; i < 9; ++i) fields >> skip;
    fields >> utime >> stime;
    if (fields) out[std::stoi(name)] = {static_cast<pid_t>(ppid), utime + stime};
  }
  return out;
}

// Processes below `root` (not `root` itself), with their times.
std::map<pid_t, long long> tree_below(pid_t root) {
  const auto all = all_processes();
  std::set<pid_t> in{root};
  std::map<pid_t, long long> out;
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, t] : all) {
      if (in.count(pid) || !in.count(t.ppid)) continue;
      in.insert(pid);
      out[pid] = t.ticks;
      grew = true;
    }
  }
  return out;
}

// Percent of one core that the tree below `root` used over `window`.
double tree_cpu_percent(pid_t root, std::chrono::seconds window) {
  const auto before = tree_below(root);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(window);
  const auto after = tree_below(root);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long long ticks = 0;
  for (const auto& [pid, t] : after) {
    const auto it = before.find(pid);
    ticks += t - (it == before.end() ? 0 : it->second);
  }
  return 100.0 * static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
}

struct RestState {
  const char* name;
  bool terminal;        // the drawer open, its shell running
  bool focused;         // the terminal has the keyboard (its cursor blinks)
  bool workspace_shown; // else the home tab is in front and the preview hidden
};

class IdleWindow : public ::testing::TestWithParam<RestState> {};

TEST_P(IdleWindow, RestsWithinTheBound) {
  if (auto why = window_test_unavailable(kWebDriverBinary)) GTEST_SKIP() << *why;
  const RestState& state = GetParam();
  TempDir temp;
  const fs::path& t = temp.path();
  // Kept between runs for the unpacked runtimes and npm's cache: only the first run downloads.
  const fs::path data = fs::path(VORNIX_BINARY_DIR) / "idle-window-data";
  fs::create_directories(data);
  for (const auto& entry : fs::directory_iterator(data))
    if (entry.path().filename() != "runtimes" && entry.path().filename() != "npm-cache") fs::remove_all(entry.path());

  PlatformStandIn standin;
  const std::string link = standin.open_link() + "&activity=a1&activityName=Idle&view=workspace";
  auto env = program_env(t, standin.origin());
  env["VORNIX_DATA_DIR"] = data.string();
  env["VORNIX_RESOURCES_DIR"] = (fs::path(VORNIX_SOURCE_DIR) / "resources").string();

  WebDriverWindow win(program_binary(), {link}, env);
  ASSERT_TRUE(win.ok()) << win.error();
  ASSERT_EQ(win.wait_for("return document.getElementById('preview-dev-text').textContent === 'Running'", 240s), true)
      << read_file(data / "deeplink.log");
  ASSERT_EQ(win.wait_for("const f = document.querySelector('.preview-frame:not([hidden])');"
                         "return !!f && f.src.startsWith('http://127.0.0.1:')",
                         30s),
            true);

  if (state.terminal) {
    ASSERT_TRUE(win.click("#toggle-terminal"));
    ASSERT_EQ(win.wait_for("return !!document.querySelector('.term-host:not([hidden]) .xterm-rows')"
                           " && document.activeElement?.classList.contains('xterm-helper-textarea')",
                           30s),
              true);
    // The shell has drawn its prompt.
    ASSERT_EQ(win.wait_for(std::string("const r = (() => {") + kTerminalRows + "})(); return !!r && r.some((l) => l !== '')",
                           30s),
              true);
    if (!state.focused) win.execute("document.activeElement.blur(); return true;");
  }
  if (!state.workspace_shown) ASSERT_TRUE(win.click(".tab[data-view='home']"));
  const std::string focus = win.execute("return String(document.activeElement?.className)").dump();

  std::this_thread::sleep_for(15s);
  const double percent = tree_cpu_percent(win.driver_pid(), 30s);
  std::printf("idle %s: %.2f %% of one core over 30 s (focus on %s)\n", state.name, percent, focus.c_str());
  RecordProperty("cpu_percent", std::to_string(percent));
  EXPECT_LT(percent, 8.0) << state.name;
}

std::string state_name(const ::testing::TestParamInfo<RestState>& info) {
  constexpr const char* kNames[] = {"TerminalFocused", "PreviewShown", "TerminalUnfocused", "PreviewHidden"};
  return kNames[info.index];
}

INSTANTIATE_TEST_SUITE_P(States, IdleWindow,
                         ::testing::Values(RestState{"terminal open and focused", true, true, true},
                                           RestState{"terminal closed, preview shown", false, false, true},
                                           RestState{"terminal open, unfocused", true, false, true},
                                           RestState{"terminal closed, preview hidden", false, false, false}),
                         state_name);

}  // namespace
}  // namespace vornix::test
