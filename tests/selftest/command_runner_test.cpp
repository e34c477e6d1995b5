// The self-test's command runner with real children of /bin/sh.
#include "selftest/command_runner.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/ports.hpp"
#include "support/process_tree.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace vornix::selftest {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using test::proc_text;
namespace fs = std::filesystem;

platform::SpawnOptions sh(const std::string& line) {
  platform::SpawnOptions o;
  o.argv = {"/bin/sh", "-c", line};
  return o;
}

// Pids of the running processes whose command line holds `arg` as one argument.
std::vector<pid_t> processes_with_arg(const std::string& arg) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Entries of /proc that are not all digits are not processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = proc_text(entry.path() / "cmdline");
    const std::string all = proc_text(entry.path() / "stat");
    if (all.find(") Z ") != std::string::npos) continue;  // a zombie is no running process
    // Arguments in cmdline are separated by NUL bytes, and each is compared whole. For "sleep",
    // NUL, "299.71" the second turn matches, while a shell whose -c text merely contains 299.71
    // does not. A last argument without its NUL ends at the end of the text.
    for (std::size_t pos = 0; pos < cmdline.size();) {
      std::size_t end = cmdline.find('\0', pos);
      if (end == std::string::npos) end = cmdline.size();
      if (cmdline.compare(pos, end - pos, arg) == 0) found.push_back(std::stoi(name));
      pos = end + 1;
    }
  }
  return found;
}

class SelfTestRunner : public ::testing::Test {
 protected:
  // Runs the line in the temporary folder. A test that is not about time keeps the default limit,
  // which just stops a hang.
  CommandOutcome run(const std::string& line, std::chrono::seconds limit = test::kHangGuard, const platform::EnvPairs& extra = {}) {
    return run_selftest_command(sh(line), tmp.path(), extra, limit);
  }
  test::TempDir tmp;
};

TEST_F(SelfTestRunner, StreamsComeWholeOneAfterTheOther) {
  // stdout ends first (closed early), so it comes first whatever the order of the writes; a large
  // stderr written while stdout is still open must not block the child.
  auto out = run(
      "echo out1; echo err1 >&2; head -c 300000 /dev/zero | tr '\\0' e >&2; echo out2; exec 1>&-; "
      "sleep 0.2; echo err2 >&2");
  EXPECT_TRUE(out.ok);
  // 300000 bytes are more than a Linux pipe holds by default (65536), so the child gets past that
  // write only if stderr is drained while it runs. out2 was written after err1 but stands before
  // it, because the streams are joined whole.
  EXPECT_EQ(out.output, "out1\nout2\nerr1\n" + std::string(300000, 'e') + "err2\n");
  // The working folder is the one given.
  EXPECT_EQ(run("pwd").output, tmp.path().string() + "\n");
}

TEST_F(SelfTestRunner, ExitCodesInvalidBytesAndStartFailures) {
  // The output is kept when the command fails, so the caller can show it.
  auto word = run("echo word; exit 1");
  EXPECT_FALSE(word.ok);
  EXPECT_EQ(word.output, "word\n");

  // The byte 377 is not valid UTF-8 and comes back as the three bytes of U+FFFD, without making
  // the run a failure.
  auto bytes = run("printf 'ok\\377\\n'; echo fine >&2");
  EXPECT_TRUE(bytes.ok);
  EXPECT_NE(bytes.output.find("ok\xEF\xBF\xBD\n"), std::string::npos) << bytes.output;
  EXPECT_NE(bytes.output.find("fine\n"), std::string::npos);

  platform::SpawnOptions missing;
  missing.argv = {"/nonexistent/program"};
  // A program that can't be started gives an ordinary outcome with ok false and the reason in the
  // output.
  auto none = run_selftest_command(missing, tmp.path(), {}, 5s);
  EXPECT_FALSE(none.ok);
  EXPECT_TRUE(none.output.starts_with("spawn failed: ")) << none.output;
}

TEST_F(SelfTestRunner, TimeOutEndsTheWholeTree) {
  const auto start = Steady::now();
  // The two odd durations serve as marks: processes_with_arg finds each sleep by its argument. One
  // runs in the background, so ending the shell alone would leave it behind.
  auto out = run("echo started; sleep 299.71 & sleep 299.72", 2s);
  const auto took = Steady::now() - start;
  EXPECT_FALSE(out.ok);
  // What was printed before the limit is kept, after the line that reports the time-out.
  EXPECT_EQ(out.output, "TIMEOUT after 2s\nstarted\n");
  EXPECT_GE(took, 2s);
  // The killed tree closes the pipes: no leftover wait, which would last the sleeps' 300 s.
  EXPECT_LT(took, 60s);
  EXPECT_TRUE(processes_with_arg("299.71").empty());
  EXPECT_TRUE(processes_with_arg("299.72").empty());
}

TEST_F(SelfTestRunner, LeftoverHoldingThePipesCostsAtMostFiveSeconds) {
  const auto start = Steady::now();
  // The shell exits at once with code 0, but the background sleep has inherited both pipes, so
  // neither stream reaches its end.
  auto out = run("echo hi; echo there >&2; sleep 299.73 &", 240s);
  const auto took = Steady::now() - start;
  // The kill comes after the time is taken, so it can't shorten the measured wait, and before the
  // checks, so a failing one leaves no sleep behind.
  for (pid_t pid : processes_with_arg("299.73")) ::kill(pid, SIGKILL);
  // The exit code alone decides ok here; the lost output does not turn it into a failure.
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.output, "");  // both streams were still held when the wait ended
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 60s);  // not the time limit's 240 s, nor the leftover's 300 s
}

TEST_F(SelfTestRunner, ChildSeesOnlyKeptNamesExtraPairsAndCi) {
  test::ScopedEnv env;
  env.set("NODE_OPTIONS", "--require=/evil.js").set("HOME", "/home/someone").set("https_proxy", "http://proxy:3128");
  env.set("CI", "0");
  platform::SpawnOptions o;
  // The full path lets the program start without a PATH search.
  o.argv = {"/usr/bin/env"};
  auto out = run_selftest_command(o, tmp.path(), {{"FOO", "bar"}, {"HOME", "/from/extra"}}, 10s);
  ASSERT_TRUE(out.ok) << out.output;
  // This search would also hit longer names that end in PATH, such as LD_LIBRARY_PATH, so those
  // must be absent too.
  EXPECT_EQ(out.output.find("PATH="), std::string::npos) << out.output;
  EXPECT_EQ(out.output.find("NODE_OPTIONS="), std::string::npos) << out.output;
  // The parent has CI=0, so the value 1 is set by the runner and not inherited. The leading
  // newline makes the match start at the beginning of a line.
  EXPECT_NE(out.output.find("\nCI=1\n"), std::string::npos) << out.output;
  EXPECT_NE(out.output.find("FOO=bar\n"), std::string::npos);
  EXPECT_NE(out.output.find("HOME=/from/extra\n"), std::string::npos);  // extra pairs win
  EXPECT_EQ(out.output.find("HOME=/home/someone"), std::string::npos);
  EXPECT_NE(out.output.find("https_proxy=http://proxy:3128\n"), std::string::npos);
}

// Blank lines at the end are dropped before counting, so the first row gives "two" and "three" and
// not an empty line. Blank lines inside do count: the last 2 lines of "a", "", "b" are "" and "b".
// Asking for more lines than there are returns them all.
TEST_F(SelfTestRunner, LastLinesTable) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string want;
  };
  const Case cases[] = {
      {"one\ntwo\nthree\n\n", 2, "two\nthree"},
      {"one\r\ntwo\r\nthree \r\n", 2, "two\nthree"},
      {"one\ntwo", 6, "one\ntwo"},
      {"a\n\nb", 2, "\nb"},
      {"", 3, ""},
      {" \n\t\n", 3, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(last_lines(c.text, c.n), c.want) << c.text;
}

// One line must be 42 once blanks and the carriage return around it are removed; a final newline
// is not needed.
TEST_F(SelfTestRunner, OutputHasLine42Table) {
  const std::pair<std::string, bool> cases[] = {
      {"1\n  42  \nx", true}, {"42\r\n", true}, {"42", true},   {"420\n", false},
      {"4 2\n", false},       {"x42\n", false}, {"\n\n", false},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(output_has_line_42(text), want) << text;
}

TEST_F(SelfTestRunner, HttpGetLocalRefusedAtOnce) {
  auto listener = platform::pick_free_port();
  ASSERT_TRUE(listener) << listener.error();
  auto port = platform::local_port(listener->get());
  ASSERT_TRUE(port);
  // The port number has to be read before this closes the socket. With no listener left on it, the
  // connection is refused instead of waiting for a reply.
  listener->reset();
  const auto start = Steady::now();
  auto reply = http_get_local(*port, "/");
  EXPECT_FALSE(reply);
  EXPECT_LT(Steady::now() - start, 1s);
}

}  // namespace
}  // namespace vornix::selftest
