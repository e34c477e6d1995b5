// Kill -9 at a random moment of a git job: both repositories stay sound, no student bytes are
// lost, and the job run again succeeds. VORNIX_CRASH_TRIALS sets the trials per job (30 by
// default): the job's time is cut into as many ranges, one crash point at random in each, and the
// ranges are split over kShards tests that run side by side, two trials each, so that every
// test stays well within its time limit on a busy two-core machine.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "gitsync/follower.hpp"
#include "gitsync/push.hpp"
#include "support.hpp"
#include "support/wait.hpp"

namespace vornix::gitsync {
namespace {

using test::git;

constexpr int kShards = 15;

int total_trials() {
  const char* v = std::getenv("VORNIX_CRASH_TRIALS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 30;
}

// This shard's trials: `count` consecutive ranges of the job's time from range `begin` on.
struct Trials {
  int begin = 0, count = 0;
};
Trials trials_of(int shard) {
  const int n = total_trials();
  const auto at = [n](int s) { return n / kShards * s + std::min(s, n % kShards); };
  return {at(shard), at(shard + 1) - at(shard)};
}

// Runs `job` in a child process and kills it after `delay`; answers whether it finished first.
template <class Job>
bool run_killed(Job job, std::chrono::microseconds delay) {
  pid_t pid = ::fork();
  if (pid == 0) {
    auto out = job();
    ::_exit(out ? 0 : 1);
  }
  std::this_thread::sleep_for(delay);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status);
}

// Every lock file below the folder made 61 s old, as if its job died long ago.
void age_locks(const std::filesystem::path& gitdir) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(gitdir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().extension() != ".lock") continue;
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 61;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, it->path().c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
}

// Both repositories checked at once; what git said of each one that is not sound.
bool fsck_clean(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto other = std::async(std::launch::async, [&] { return test::git_cli({"fsck", "--full", "--no-dangling"}, b); });
  const auto first = test::git_cli({"fsck", "--full", "--no-dangling"}, a);
  const auto second = other.get();
  for (const auto* run : {&first, &second})
    if (run->code != 0)
      std::printf("fsck of %s: %s\n", (run == &first ? a : b).c_str(), run->out.c_str());
  return first.code == 0 && second.code == 0;
}

// (path, blob) pairs of every commit reachable from main, origin/main and the backups.
std::set<std::pair<std::string, std::string>> reachable_blobs(const std::filesystem::path& dir) {
  std::set<std::pair<std::string, std::string>> out;
  auto commits = test::git_cli({"rev-list", "--ignore-missing", "refs/heads/main", "refs/remotes/origin/main",
                                "--glob=refs/vornix/backup/*"},
                               dir);
  std::istringstream lines(commits.out);
  for (std::string c; std::getline(lines, c);) {
    auto tree = test::git_cli({"ls-tree", "-r", c}, dir);
    std::istringstream entries(tree.out);
    for (std::string e; std::getline(entries, e);) {
      auto tab = e.find('\t');
      if (tab == std::string::npos || tab < 41) continue;
      out.emplace(e.substr(tab + 1), e.substr(tab - 40, 40));
    }
  }
  return out;
}

std::string blob_id(std::string_view bytes) {
  git_oid id;
  git_odb_hash(&id, bytes.data(), bytes.size(), GIT_OBJECT_BLOB);
  return oid_hex(id);
}

// Student files whose latest bytes are neither in the work tree nor in a reachable commit.
int lost_files(const std::filesystem::path& dir, const std::map<std::string, std::string>& latest) {
  std::optional<std::set<std::pair<std::string, std::string>>> blobs;
  int lost = 0;
  for (const auto& [path, bytes] : latest) {
    if (test::read_file(dir / path) == bytes) continue;
    if (!blobs) blobs = reachable_blobs(dir);
    if (!blobs->count({path, blob_id(bytes)})) ++lost;
  }
  return lost;
}

class GitSyncCrash : public test::GitFixture, public ::testing::WithParamInterface<int> {
 protected:
  std::string file_name(int i) { return "f" + std::to_string(i % 20) + "/file" + std::to_string(i) + ".txt"; }
  void write(const std::filesystem::path& dir, const std::string& path, const std::string& text,
             std::map<std::string, std::string>* latest = nullptr) {
    std::filesystem::create_directories((dir / path).parent_path());
    std::ofstream(dir / path, std::ios::binary | std::ios::trunc) << text;
    if (latest) (*latest)[path] = text;
  }
  // A moment at random within range `trial` of `total_trials()` equal ranges of the job's time.
  std::chrono::microseconds random_delay(std::chrono::microseconds span, int trial) {
    const long long n = total_trials();
    std::uniform_int_distribution<long long> d(span.count() * trial / n, span.count() * (trial + 1) / n);
    return std::chrono::microseconds(d(rng));
  }
  void report(int trials, int clean, int lost) {
    std::printf("crash trials: %d, fsck clean: %d, files lost: %d\n", trials, clean, lost);
  }

  std::mt19937 rng{std::random_device{}()};
};

TEST_P(GitSyncCrash, FinishOrderJob) {
  backend.add_repo("team");
  auto dir = folder("leader");
  std::map<std::string, std::string> latest;
  for (int i = 0; i < 300; ++i) write(dir, file_name(i), "first " + std::to_string(i) + "\n", &latest);
  FinishOrderInput in{job(dir), "order"};
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(finish_order_job(in));
  auto span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);

  const auto [first, trials] = trials_of(GetParam());
  int clean = 0, lost = 0;
  for (int t = 0; t < trials; ++t) {
    SCOPED_TRACE("trial " + std::to_string(first + t));
    for (int k = 0; k < 30; ++k) {
      int i = static_cast<int>(rng() % 300);
      write(dir, file_name(i), "trial " + std::to_string(t) + " " + std::to_string(i) + "\n", &latest);
    }
    run_killed([&] { return finish_order_job(in); }, random_delay(span, first + t));
    ASSERT_TRUE(backend.wait_idle(test::kHangGuard));
    bool ok = fsck_clean(dir / ".git", backend.repo_path("team"));
    clean += ok;
    lost += lost_files(dir, latest);
    age_locks(dir / ".git");
    auto again = finish_order_job(in);
    // The killed job's push may reach the server after the job died (its request was on its way
    // when the server looked idle); the server then holds main's lock for a moment.
    if (!again && again.error().find("failed to update ref") != std::string::npos) {
      ASSERT_TRUE(backend.wait_idle(test::kHangGuard));
      again = finish_order_job(in);
    }
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(backend.main_head("team"), again->head);
  }
  report(trials, clean, lost);
  EXPECT_EQ(clean, trials);
  EXPECT_EQ(lost, 0);
}

TEST_P(GitSyncCrash, FollowerSyncJob) {
  backend.add_repo("team");
  auto leader = folder("leader");
  for (int i = 0; i < 300; ++i) write(leader, file_name(i), "team " + std::to_string(i) + "\n");
  FinishOrderInput lead{job(leader), "order"};
  ASSERT_TRUE(finish_order_job(lead));
  auto dir = folder("follower");
  FollowerSyncInput in{job(dir), "t"};
  ASSERT_TRUE(follower_sync_job(in));

  const auto [first, trials] = trials_of(GetParam());
  int clean = 0, lost = 0;
  std::chrono::microseconds span{0};
  for (int t = 0; t < trials; ++t) {
    SCOPED_TRACE("trial " + std::to_string(first + t));
    // A new team commit, and edits of the student's own that the sync will overwrite.
    for (int k = 0; k < 20; ++k)
      write(leader, file_name(100 + static_cast<int>(rng() % 200)), "team trial " + std::to_string(t) + "\n");
    ASSERT_TRUE(finish_order_job(lead));
    std::map<std::string, std::string> latest;
    for (int i = 0; i < 10; ++i) write(dir, file_name(i), "student trial " + std::to_string(t) + "\n", &latest);
    write(dir, "notes/mine.txt", "mine " + std::to_string(t) + "\n", &latest);

    if (t == 0) {
      // The first trial measures the job's time, uncut, on a copy of the same state.
      auto copy = tmp / "measure";
      std::filesystem::copy(dir, copy, std::filesystem::copy_options::recursive);
      auto started = std::chrono::steady_clock::now();
      ASSERT_TRUE(follower_sync_job({job(copy), "t"}));
      span = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    }
    run_killed([&] { return follower_sync_job(in); }, random_delay(span, first + t));
    ASSERT_TRUE(backend.wait_idle(test::kHangGuard));
    bool ok = fsck_clean(dir / ".git", backend.repo_path("team"));
    clean += ok;
    lost += lost_files(dir, latest);
    age_locks(dir / ".git");
    auto again = follower_sync_job(in);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->head, backend.main_head("team"));
    lost += lost_files(dir, latest);
  }
  report(trials, clean, lost);
  EXPECT_EQ(clean, trials);
  EXPECT_EQ(lost, 0);
}

INSTANTIATE_TEST_SUITE_P(Shards, GitSyncCrash, ::testing::Range(0, kShards));

}  // namespace
}  // namespace vornix::gitsync
