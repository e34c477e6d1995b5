// run_shell_command with the runtime archive's busybox and node: transcripts, ends, limits, cancel,
// background programs and bounded output.
#include "agent/tools/shell_command.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "base/settings.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "tool_runtimes.hpp"

// POSIX leaves it to the program to declare this variable. It stays outside the namespaces so that
// it names the C library's global.
extern char** environ;

namespace vornix::agent::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// The processes of a group (the shell is its group's leader).
bool group_alive(pid_t group) {
  // Members keep the group id after their leader has exited, so a background program is still
  // found once the shell itself is gone.
  for (const auto& p : platform::scan_processes())
    if (p.pgid == group || p.pid == group) return true;
  return false;
}

class ShellCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::have_tool_runtimes()) GTEST_SKIP() << "no runtimes: run the dev_ts_project_install test";
  }

  CommandResult run(std::string_view command, std::uint64_t timeout = 60, CancelCheck cancelled = {}) {
    // The callback is told the shell's pid at the start and nullopt at the end, so a command that
    // ran leaves two entries. It takes the lock because the cancel test reads the list from a
    // second thread.
    return run_shell_command(settings, command, timeout, tmp.path(), test::tool_runtimes_root(), cancelled,
                             [this](std::optional<pid_t> pid) {
                               std::lock_guard lock(mutex);
                               pids.push_back(pid);
                               // The entry goes while the shell's pid is still taken (unreaped).
                               if (!pid && !pids.empty() && pids.front())
                                 zombie_at_release = fs::exists("/proc/" + std::to_string(*pids.front()));
                             });
  }
  // Gives -1 until the shell has started, which lets another thread poll it.
  pid_t shell_pid() {
    std::lock_guard lock(mutex);
    return pids.empty() || !pids.front() ? -1 : *pids.front();
  }

  test::TempDir tmp;
  const Settings settings = settings_from_environment(environ);
  std::mutex mutex;
  std::vector<std::optional<pid_t>> pids;
  // True if /proc still had the shell at release. A pid freed earlier could already belong to
  // another process, and a stop sent to it would hit the wrong one.
  bool zombie_at_release = false;
};

TEST_F(ShellCommandTest, TranscriptsOfCommandsThatEndByThemselves) {
  struct Case {
    std::string command;
    std::string output;  // the middle of "$ {command}\n{output}\n{tail}"
    std::string tail;
    bool ok;
  };
  // Output loses its trailing whitespace but not its leading spaces, and \r\n becomes \n while a
  // lone \r stays. A byte that is not UTF-8 becomes U+FFFD, and so does a character cut off at the
  // end. The three bytes of € written by two printf calls still join into one character, so
  // decoding must carry over between reads. A shell killed by a signal has no exit code and ends
  // with "[ended]".
  const Case cases[] = {
      {"cd .", "(no output)", "[exit code 0]", true},
      {"  printf 'a\\r\\nb\\r\\n\\r\\n'  ", "a\nb", "[exit code 0]", true},
      {"printf '  x\\r\\ry\\n\\t\\n'", "  x\r\ry", "[exit code 0]", true},
      {"echo oops; exit 1", "oops", "[exit code 1]", false},
      {"printf '\\377ok\\342\\202'", "\xEF\xBF\xBDok\xEF\xBF\xBD", "[exit code 0]", true},
      {"printf '\\342'; printf '\\202\\254\\n'", "\xE2\x82\xAC", "[exit code 0]", true},
      {"kill -9 $$", "(no output)", "[ended]", false},
      {"env | grep -E '^(CI|npm_config_yes|PIP_NO_INPUT|PYTHONUNBUFFERED|GIT_TERMINAL_PROMPT)=' | sort",
       "CI=1\nGIT_TERMINAL_PROMPT=0\nPIP_NO_INPUT=1\nPYTHONUNBUFFERED=1\nnpm_config_yes=true", "[exit code 0]", true},
      {"pwd", tmp.path().string(), "[exit code 0]", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The fixture is shared by all cases, so entries from the last command would spoil the count
    // below.
    pids.clear();
    zombie_at_release = false;
    auto result = run(c.command);
    EXPECT_EQ(result.text, "$ " + c.command + "\n" + c.output + "\n" + c.tail);
    EXPECT_EQ(result.ok, c.ok);
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_TRUE(pids[0].has_value());
    EXPECT_FALSE(pids[1].has_value());
    EXPECT_TRUE(zombie_at_release);
  }
}

TEST_F(ShellCommandTest, BlankCommandStartsNothingAndNodeIsTheArchives) {
  auto blank = run(" \t\n ");
  EXPECT_EQ(blank.text, "command is required");
  EXPECT_FALSE(blank.ok);
  // The callback was never called, so no process was started for it.
  EXPECT_TRUE(pids.empty());

  auto node = run("node -v");
  EXPECT_TRUE(node.ok);
  EXPECT_TRUE(node.text.starts_with("$ node -v\nv24.")) << node.text;
}

TEST_F(ShellCommandTest, TimeLimitEndsTheWholeTree) {
  const auto start = SteadyClock::now();
  // Sleeps that never end by themselves: a tree left standing would hold the call for ever.
  auto result = run("sleep 100000 & sleep 100000", 1);
  const auto took = SteadyClock::now() - start;
  EXPECT_EQ(result.text,
            "$ sleep 100000 & sleep 100000\n(no output)\n[timed out after 1s and was stopped — run long-lived programs "
            "in the "
            "background]");
  EXPECT_FALSE(result.ok);
  // The limit is one second; ending sooner would mean the command was stopped for another reason.
  EXPECT_GT(took, 1s);
  const pid_t group = shell_pid();
  ASSERT_GT(group, 0);
  // Polls, since killed processes can take a moment to leave the process table. Looking at the
  // group also catches the background sleep, not just the shell.
  EXPECT_TRUE(test::wait_until([&] { return !group_alive(group); }));
}

TEST_F(ShellCommandTest, CancelStopsTheCommandAtOnce) {
  std::atomic<bool> cancelled{false};
  std::thread canceller([&] {
    // Waits for the pid so that the cancel meets a running command instead of one not yet started.
    test::wait_until([&] { return shell_pid() > 0; });
    cancelled = true;
  });
  auto result = run("echo begun; sleep 300", 240, [&] { return cancelled.load(); });
  canceller.join();
  // The middle is left open: whether "begun" was read before the stop depends on timing.
  EXPECT_TRUE(result.text.starts_with("$ echo begun; sleep 300\n")) << result.text;
  EXPECT_TRUE(result.text.ends_with("\n[stopped by the student]")) << result.text;
  EXPECT_FALSE(result.ok);
  // An ignored cancel would end at the 240 s limit with its own note, not the student's.
  EXPECT_TRUE(test::wait_until([&] { return !group_alive(shell_pid()); }));
}

TEST_F(ShellCommandTest, BackgroundProgramKeepsRunningAndTheCallReturnsAfterTheDrain) {
  const auto start = SteadyClock::now();
  auto result = run("sleep 300 & echo started");
  const auto took = SteadyClock::now() - start;
  EXPECT_EQ(result.text, "$ sleep 300 & echo started\nstarted\n[exit code 0]");
  EXPECT_TRUE(result.ok);
  // The sleep inherits the shell's output pipes, so they never reach their end. The call waits a
  // limited time for late output after the shell exits, and then returns.
  EXPECT_GE(took, 1500ms);
  // Still running when the call returned: the drain gave up on its pipes instead of waiting it out.
  const pid_t group = shell_pid();
  EXPECT_TRUE(group_alive(group));
  // Otherwise the sleep would outlive the test by up to five minutes.
  platform::kill_process_tree(static_cast<std::uint32_t>(group));
}

TEST_F(ShellCommandTest, LongOutputKeepsItsHeadAndTail) {
  auto result = run("yes | head -c 50000000");
  std::string lines;
  // 450,000 lines of two bytes are 900,000 bytes, the size of the head and of the tail. That
  // leaves 50,000,000 - 1,800,000 = 48,200,000 bytes out, the number in the note.
  for (int i = 0; i < 450'000; ++i) lines += "y\n";
  // The tail lacks its last newline because the end of the output is trimmed.
  const std::string expected = "$ yes | head -c 50000000\n" + lines + "\n[… 48200000 bytes of output left out …]\n" +
                               lines.substr(0, lines.size() - 1) + "\n[exit code 0]";
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.text.size(), expected.size());
  // Compared inside EXPECT_TRUE so that a failure prints 100 characters and not two texts of 1.8
  // MB.
  EXPECT_TRUE(result.text == expected) << result.text.substr(0, 100);
}

}  // namespace
}  // namespace vornix::agent::tools
