// A kill -9 trial of seeding: a child process opens a new activity and is killed at a random
// moment; the next open must leave every starter file whole and the student's files untouched.
// VORNIX_SEED_TRIALS sets the number of trials (20 when unset).
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <thread>

#include "support/subprocess.hpp"
#include "temp_dir.hpp"
#include "workspace/starter.hpp"
#include "workspace/starter_templates.hpp"
#include "workspace/workspace_open.hpp"
#include "support/wait.hpp"

namespace vornix::workspace {
namespace {
using testing::TempDir;
using testing::files_below;
using testing::read_text;
using testing::write_text;
namespace fs = std::filesystem;
using namespace std::chrono;

constexpr const char* kChildRoot = "VORNIX_TEST_SEED_CHILD_ROOT";  // the workspace root the child opens in
const CurrentActivity kTarget{"proj", "Project", "act", "Kill Trial"};

// The student's files, placed in the activity folder before its first open.
const std::pair<std::string, std::string> kStudentFiles[] = {
    {".git/config", "[core]\n\tbare = false\n"},
    {".vornix/browser.log", "an earlier log line\n"},
    {"Thumbs.db", "thumbs"},
};

OpenServices trial_services(const fs::path& root) {
  return OpenServices{
      .workspace_root = [root] { return root; },
      .prepare_runtimes = [](const auto&, const fs::path& dir) -> Result<std::string> {
        fs::create_directories(dir / ".venv");
        return std::string("{}");
      },
      .log = nullptr,
  };
}

// What is wrong with the folder after the reopen; empty when nothing is.
std::string fault_in(const fs::path& dir) {
  std::vector<std::string> expected;
  for (const auto& row : starter_templates()) {
    expected.emplace_back(row.path);
    const fs::path file = dir / std::string(row.path);
    if (fs::symlink_status(file).type() != fs::file_type::regular) return "missing " + std::string(row.path);
    if (read_text(file) != fill_title_markers(row.contents, kTarget.activity_name))
      return "not whole: " + std::string(row.path);
  }
  for (const auto& [path, text] : kStudentFiles) {
    expected.push_back(path);
    if (read_text(dir / path) != text) return "student's file changed: " + path;
  }
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> extra;
  std::ranges::set_difference(files_below(dir), expected, std::back_inserter(extra));
  if (!extra.empty()) return "a file of neither the starter nor the student: " + extra.front();
  return {};
}

bool wait_for_ready(const test::Proc& child, milliseconds limit) {
  const auto end = steady_clock::now() + limit;
  std::string out;
  while (out.find("ready\n") == std::string::npos) {
    const auto left = duration_cast<milliseconds>(end - steady_clock::now()).count();
    if (left <= 0) return false;
    pollfd pf{child.out, POLLIN, 0};
    if (::poll(&pf, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(child.out, buf, sizeof buf);
    if (n <= 0) return false;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

// The child's side: runs only when the trial starts this program with the root set.
TEST(SeedKillTrial, Child) {
  const char* root = std::getenv(kChildRoot);
  if (!root) GTEST_SKIP() << "the child of the kill trial";
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  auto info = workspace_open_job(kTarget, std::nullopt, trial_services(root));
  EXPECT_TRUE(info.has_value()) << info.error();
}

TEST(SeedKillTrial, AKilledSeedingIsCompletedOnTheNextOpen) {
  int trials = 20;
  if (const char* n = std::getenv("VORNIX_SEED_TRIALS"); n && std::atoi(n) > 0) trials = std::atoi(n);
  TempDir tmp;
  const fs::path program = fs::read_symlink("/proc/self/exe");

  // Opens timed here (the middle one of three) set the range of kill moments after the child
  // says it starts.
  std::vector<long> times;
  for (int i = 0; i < 3; ++i) {
    const auto begun = steady_clock::now();
    auto timed = workspace_open_job(kTarget, std::nullopt, trial_services(tmp.path() / ("timed-" + std::to_string(i))));
    ASSERT_TRUE(timed.has_value()) << timed.error();
    times.push_back(duration_cast<microseconds>(steady_clock::now() - begun).count());
  }
  std::ranges::sort(times);
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long> kill_after(0, times[1]);

  int broken = 0;
  int before = 0, during = 0, after = 0;  // where the kills fell
  for (int i = 0; i < trials; ++i) {
    const fs::path root = tmp.path() / ("trial-" + std::to_string(i));
    const fs::path dir = root / kTarget.project_id / kTarget.activity_id;
    for (const auto& [path, text] : kStudentFiles) write_text(dir / path, text);
    write_text(dir / ".gitignore", "/my-own\n");  // an earlier ignore file, which the starter's replaces

    test::Proc child =
        test::start({program.string(), "--gtest_filter=SeedKillTrial.Child"}, {{kChildRoot, root.string()}});
    ASSERT_GT(child.pid, 0);
    const bool ready = wait_for_ready(child, test::kHangGuard);
    if (ready) std::this_thread::sleep_for(microseconds(kill_after(random)));
    test::kill_and_reap(child);
    ASSERT_TRUE(ready) << "the child did not start";

    std::size_t written = 0;
    for (const auto& row : starter_templates())
      written += read_text(dir / std::string(row.path)) == fill_title_markers(row.contents, kTarget.activity_name);
    (written == 0 ? before : written == starter_templates().size() ? after : during)++;

    auto reopened = workspace_open_job(kTarget, std::nullopt, trial_services(root));
    const std::string fault = reopened ? fault_in(dir) : "the reopen failed: " + reopened.error();
    if (!fault.empty()) {
      ++broken;
      ADD_FAILURE() << "trial " << i << ": " << fault;
    }
    fs::remove_all(root);
  }
  std::printf("seed trials: %d, broken: %d\n", trials, broken);
  std::printf("kills before the first starter file: %d, during the seeding: %d, after the last: %d\n", before,
              during, after);
  EXPECT_EQ(broken, 0);
}

}  // namespace
}  // namespace vornix::workspace
