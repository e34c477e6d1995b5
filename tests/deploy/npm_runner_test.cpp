/*
 * Runs real shell commands through run_npm_command and checks the error text they leave, the
 * environment they see and how a time limit ends them. The fixture supplies fresh folders and a
 * fixed PATH, and run() lets a test state just the line, extra pairs and limit. Apart from the
 * start failure, error texts are compared whole, command line included, so a change in wording or
 * line trimming shows up here.
 */
#include "deploy/npm_runner.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace vornix::deploy {
namespace {

using namespace std::chrono_literals;

struct NpmRunner : ::testing::Test {
  test::TempDir dir, runtimes;
  Settings settings;
  NpmRunner() { settings.path = "/usr/bin:/bin"; }
  Result<void> run(const std::string& line, platform::EnvPairs extra = {}, std::chrono::milliseconds limit = test::kHangGuard) {
    return run_npm_command(line, dir.path(), runtimes.path(), extra, limit, settings);
  }
};

TEST_F(NpmRunner, KeepsTheLast40Lines) {
  auto r = run("i=1; while [ $i -le 100 ]; do echo line$i; i=$((i+1)); done; exit 3");
  ASSERT_FALSE(r);
  // 100 lines are printed and 40 kept, so the text starts at line61 (100 - 40 + 1); the last line
  // carries no newline.
  std::string expected = "i=1; while [ $i -le 100 ]; do echo line$i; i=$((i+1)); done; exit 3 failed:\n";
  for (int i = 61; i <= 100; ++i) expected += "line" + std::to_string(i) + (i < 100 ? "\n" : "");
  EXPECT_EQ(r.error(), expected);
}

TEST_F(NpmRunner, FailureTextsAndLines) {
  struct Case {
    std::string line;
    std::string error;  // after "{line} failed:\n"; empty with ok
    // Success follows the exit status alone: the case that writes an npm error to stderr but exits
    // 0 is ok.
    bool ok = false;
  } cases[] = {
      {"exit 1", ""},
      {"echo 'npm error boom' >&2; exit 0", "", true},
      {R"(printf 'npm warn a\n  NPM WARN b\nnpm warning c\n\343\200\200npm Warn d\nnpm error e\nnpm ERR! f\nwarn npm )"
       R"(g\n'; exit 1)",
       "npm error e\nnpm ERR! f\nwarn npm g"},
      {R"(printf 'a\r\nb\rc\r\nlast'; exit 2)", "a\nb\rc\nlast"},
      // A line that is not UTF-8 is kept lossily and the rest is still read.
      {R"(printf 'a\n\377\376x\nb\n'; exit 1)", "a\n\xEF\xBF\xBD\xEF\xBF\xBDx\nb"},
      {R"(echo "$NO_COLOR $FORCE_COLOR $npm_config_yes $npm_config_update_notifier $VORNIX_BASE $no_color"; exit 1)",
       "1 0 true false /apps/x/ low"},
  };
  for (const auto& c : cases) {
    // no_color goes in beside NO_COLOR to show that names differ by case: the command prints 1 for
    // one and low for the other.
    auto r = run(c.line, {{"VORNIX_BASE", "/apps/x/"}, {"no_color", "low"}});
    EXPECT_EQ(r.has_value(), c.ok) << c.line;
    if (!r) {
      EXPECT_EQ(r.error(), c.line + " failed:\n" + c.error);
    }
  }
}

TEST_F(NpmRunner, ACallersPairReplacesTheSameName) {
  auto r = run("echo $NO_COLOR; exit 1", {{"NO_COLOR", "later"}});
  EXPECT_EQ(r.error(), "echo $NO_COLOR; exit 1 failed:\nlater");
}

TEST_F(NpmRunner, ShellThatCannotStart) {
  auto r = run_npm_command("npm run build", dir / "missing", runtimes.path(), {}, 60s, settings);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("couldn't run npm run build: ")) << r.error();
}

TEST_F(NpmRunner, TheLimitEndsTheWholeTree) {
  auto started = std::chrono::steady_clock::now();
  // Waiting for either sleep would take 30 seconds and break the 15-second bound below.
  auto r = run("echo started; sleep 30 & sleep 30", {}, 1s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "echo started; sleep 30 & sleep 30 took longer than 1 second:\nstarted");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
}

TEST_F(NpmRunner, ALeftoverChildDoesNotKeepTheReadersWaiting) {
  auto started = std::chrono::steady_clock::now();
  // The background sleep inherits the shell's output, so reading to end of file would take 30
  // seconds although the shell exits at once.
  auto r = run("sleep 30 & echo done");
  EXPECT_TRUE(r) << r.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
}

TEST(NpmLimitText, MinutesOrSeconds) {
  EXPECT_EQ(limit_text(15min), "15 minutes");
  EXPECT_EQ(limit_text(1min), "1 minute");
  EXPECT_EQ(limit_text(2500ms), "2 seconds");
}

}  // namespace
}  // namespace vornix::deploy
