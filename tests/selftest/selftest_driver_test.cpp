// The self-test driver: which folder it clears, the printed blocks and the report.
#include "selftest/selftest_driver.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.hpp"

namespace vornix::selftest {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The first "--workspace" that has an argument after it wins, so /a beats /b. The form with an
// equals sign is not recognised and gives the default, and a relative folder is resolved against
// the current one.
TEST(SelfTestDriver, WorkspaceArgument) {
  const fs::path def = "/data/selftest-workspace";
  struct Case {
    std::vector<std::string> args;
    fs::path want;
  };
  const Case cases[] = {
      {{"vornix", "--self-test"}, def},
      {{"vornix", "--self-test", "--workspace"}, def},  // last: no folder follows
      {{"vornix", "--workspace", "/a", "--self-test", "--workspace", "/b"}, "/a"},
      {{"vornix", "--self-test", "--workspace=/a"}, def},
      {{"vornix", "--workspace", "--self-test"}, fs::current_path() / "--self-test"},  // whatever follows
      {{"vornix", "--self-test", "--workspace", "rel/ws"}, fs::current_path() / "rel/ws"},
  };
  for (const auto& c : cases) EXPECT_EQ(selftest_workspace(c.args, def), c.want) << c.args.back();
}

// A folder may be cleared when it is missing, empty, marked by a .vornix-selftest file of its own,
// or the default one. Everything else is refused and must keep its contents.
TEST(SelfTestDriver, RemovesOnlyItsOwnWorkspaces) {
  TempDir tmp;
  const fs::path def = tmp / "data/selftest-workspace";
  enum Setup { missing, empty, with_marker, without_marker, default_folder, link_to_folder };
  struct Case {
    const char* name;
    Setup setup;
    bool removed;
  };
  const Case cases[] = {
      {"missing", missing, true},           {"empty", empty, true},
      {"marked", with_marker, true},        {"unmarked", without_marker, false},
      {"default", default_folder, true},    {"link", link_to_folder, false},
      {"", missing, false},  // an empty argument names no folder
  };
  for (const auto& c : cases) {
    // An empty name must stay an empty path; joined to tmp it would name a path inside the
    // temporary folder instead.
    fs::path ws = c.setup == default_folder ? def : *c.name ? tmp / c.name : fs::path();
    const fs::path keep = tmp / "home-like";
    switch (c.setup) {
      case missing: break;
      case empty: fs::create_directories(ws); break;
      case with_marker:
        // The extra file shows that marked contents are really cleared, since one entry may remain
        // afterwards.
        tmp.write(std::string(c.name) + "/.venv/x", "x");
        tmp.write(std::string(c.name) + "/.vornix-selftest", "");
        break;
      case without_marker: tmp.write(std::string(c.name) + "/notes.txt", "mine"); break;
      // There is no marker here: the folder is accepted because its path equals def.
      case default_folder: tmp.write("data/selftest-workspace/old.txt", "old"); break;
      case link_to_folder:
        tmp.write("home-like/notes.txt", "mine");
        tmp.write("home-like/.vornix-selftest", "");  // a marker behind a link does not count
        fs::create_directory_symlink(keep, ws);
        break;
    }
    auto reset = reset_workspace(ws, def);
    EXPECT_EQ(reset.has_value(), c.removed) << c.name;
    if (c.removed) {
      EXPECT_TRUE(fs::is_directory(ws)) << c.name;
      // The single entry is the new marker, so old contents are gone and the next reset will
      // accept the folder even if it is not the default.
      EXPECT_EQ(std::distance(fs::directory_iterator(ws), fs::directory_iterator()), 1) << c.name;
      EXPECT_TRUE(fs::exists(ws / ".vornix-selftest")) << c.name;
    } else {
      EXPECT_EQ(reset.error(), "refusing to remove " + ws.string() + ": not a self-test workspace");
      // The refused row with this setup is the empty argument, which has no file to look at.
      if (c.setup == missing) continue;
      // For the link the file is read at its target, to show that the refusal left the folder
      // behind it alone.
      const fs::path notes = c.setup == link_to_folder ? keep / "notes.txt" : ws / "notes.txt";
      EXPECT_EQ(test::read_file(notes), "mine") << c.name;
    }
  }
}

// The refusal has to come before any other work: exit code 1, the reason on stderr, nothing on
// stdout and no data folder made.
TEST(SelfTestDriver, RefusedWorkspaceRunsNoStep) {
  TempDir tmp;
  tmp.write("mine/keep.txt", "keep");
  Settings settings;
  settings.data_dir = (tmp / "data").string();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  int code = run_self_test({"vornix", "--self-test", "--workspace", (tmp / "mine").string()}, settings);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "refusing to remove " + (tmp / "mine").string() + ": not a self-test workspace\n");
  EXPECT_EQ(test::read_file(tmp / "mine/keep.txt"), "keep");
  EXPECT_FALSE(fs::exists(tmp / "data"));
}

// Seconds are rounded to one decimal, so 12.96 prints as 13.0. Each detail line gets four spaces
// and loses a carriage return at its end, while one inside the line stays. A final newline adds no
// line: "\n" gives one indented empty line, whereas an empty detail gives an empty line without
// indent.
TEST(SelfTestDriver, BlocksAreByteExact) {
  struct Case {
    StepResult result;
    std::string want;
  };
  const Case cases[] = {
      {{"one", true, 0.04, "detail"}, "[PASS] one (0.0s)\n    detail\n\n"},
      {{"two", false, 12.96, "a\r\nb\r\n"}, "[FAIL] two (13.0s)\n    a\n    b\n\n"},
      {{"three", true, 0.0, ""}, "[PASS] three (0.0s)\n\n\n"},
      {{"four", true, 1.26, "x\n\ny"}, "[PASS] four (1.3s)\n    x\n    \n    y\n\n"},
      {{"five", true, 3.0, "\n"}, "[PASS] five (3.0s)\n    \n\n"},
      {{"six", true, 0.05, "keep\r inside"}, "[PASS] six (0.1s)\n    keep\r inside\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(step_block(c.result), c.want) << c.result.name;

  std::vector<StepResult> results;
  testing::internal::CaptureStdout();
  // record_step prints the block at once and also stores the result, with the detail as it was
  // given and not indented.
  record_step(results, "one", true, 0.04, "detail");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "[PASS] one (0.0s)\n    detail\n\n");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].detail, "detail");
}

TEST(SelfTestDriver, ReportHoldsTheBlocksAndTheSummary) {
  TempDir tmp;
  const fs::path data = tmp / "new/data";  // made when missing
  tmp.write("new/data/selftest-report.txt", "an older report that is longer than the new one, by far............");
  const std::vector<StepResult> results = {{"a", true, 1.0, "fine"}, {"b", false, 2.0, "bad\nworse"}};
  testing::internal::CaptureStdout();
  // The start time is the moment of the call, so the elapsed time prints as 0.0s and the texts can
  // be compared exactly.
  int code = write_selftest_report(results, std::chrono::steady_clock::now(), data);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 1);
  const std::string blocks = "[PASS] a (1.0s)\n    fine\n\n[FAIL] b (2.0s)\n    bad\n    worse\n\n";
  // Stdout gets the summary and the report's path but not the blocks, which record_step prints as
  // the steps end. The file holds the blocks and the summary without the path line.
  EXPECT_EQ(out, "1 passed, 1 failed in 0.0s\nreport: " + (data / "selftest-report.txt").string() + "\n");
  EXPECT_EQ(test::read_file(data / "selftest-report.txt"),
            "Vornix self-test\n\n" + blocks + "1 passed, 1 failed in 0.0s\n");

  testing::internal::CaptureStdout();
  // Without a failed step the exit code is 0; one failure among the results above made it 1.
  EXPECT_EQ(write_selftest_report({{"a", true, 1.0, ""}}, std::chrono::steady_clock::now(), data), 0);
  testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace vornix::selftest
