// The real program at rest: an activity open with its dev server running and the preview showing,
// nobody touching anything. Its whole process tree (the program, its web processes, the dev
// server, the terminal's shell) is measured over 30 s in each of four states of the workspace,
// one after the other in one run. The bound is generous; the figures go to the test's output.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "local-platform/platform_standin.hpp"
#include "support/build_tree.hpp"
#include "support/program_env.hpp"
#include "support/temp_dir.hpp"
#include "support/webdriver.hpp"

namespace vornix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ProcTimes {
  pid_t ppid = 0;
  std::string name;
  long long ticks = 0;  // user + system time
};

std::map<pid_t, ProcTimes> all_processes() {
  std::map<pid_t, ProcTimes> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold blanks and parentheses: fields start after the last ')'.
    const auto open = stat.find('(');
    const auto close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    long long ppid = 0, skip = 0, utime = 0, stime = 0;
    fields >> state >> ppid;
    for (int i = 0; i < 9; ++i) fields >> skip;
    fields >> utime >> stime;
    if (fields) out[std::stoi(pid)] = {static_cast<pid_t>(ppid), stat.substr(open + 1, close - open - 1), utime + stime};
  }
  return out;
}

// Processes below `root` (not `root` itself), with their times.
std::map<pid_t, ProcTimes> tree_below(pid_t root) {
  const auto all = all_processes();
  std::set<pid_t> in{root};
  std::map<pid_t, ProcTimes> out;
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, t] : all) {
      if (in.count(pid) || !in.count(t.ppid)) continue;
      in.insert(pid);
      out[pid] = t;
      grew = true;
    }
  }
  return out;
}

struct TreeCpu {
  double percent = 0;   // of one core, the whole tree
  std::string by_name;  // the busiest processes, for the output
};

// What the tree below `root` used over `window`.
TreeCpu tree_cpu(pid_t root, std::chrono::seconds window) {
  const auto before = tree_below(root);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(window);
  const auto after = tree_below(root);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double per_tick = 100.0 / static_cast<double>(::sysconf(_SC_CLK_TCK)) / seconds;
  std::map<std::string, long long> names;
  long long ticks = 0;
  for (const auto& [pid, t] : after) {
    const auto it = before.find(pid);
    const long long used = t.ticks - (it == before.end() ? 0 : it->second.ticks);
    ticks += used;
    names[t.name] += used;
  }
  std::vector<std::pair<long long, std::string>> busiest;
  for (const auto& [name, used] : names)
    if (used > 0) busiest.emplace_back(used, name);
  std::sort(busiest.rbegin(), busiest.rend());
  TreeCpu out{static_cast<double>(ticks) * per_tick, ""};
  char part[128];
  for (const auto& [used, name] : busiest) {
    std::snprintf(part, sizeof part, "%s%s %.1f", out.by_name.empty() ? "" : ", ", name.c_str(),
                  static_cast<double>(used) * per_tick);
    out.by_name += part;
  }
  return out;
}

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
  ASSERT_EQ(win.wait_for("return document.getElementById('preview-dev-text').textContent === 'Running'", 240s), true)
      << read_file(data / "deeplink.log");
  ASSERT_EQ(win.wait_for("const f = document.querySelector('.preview-frame:not([hidden])');"
                         "return !!f && f.src.startsWith('http://127.0.0.1:')",
                         30s),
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
      ASSERT_EQ(win.wait_for(state.reached, 30s), true) << state.name;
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
