#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/clock.hpp"
#include "base/guarded.hpp"
#include "base/pool.hpp"
#include "support/proc_io.hpp"
#include "support/wait.hpp"

using namespace vornix;
using test::thread_count;

TEST(Guarded, WriteAfterThrowIsPoisonedAndReadsSeeEmpty) {
  Guarded<std::vector<int>> g(std::vector<int>{1, 2, 3});
  EXPECT_EQ(g.read([](const auto& v) { return v.size(); }), 3u);
  EXPECT_THROW((void)g.write([](auto& v) -> int { v.push_back(4); throw std::runtime_error("x"); }),
               std::runtime_error);
  auto r = g.write([](auto& v) { v.clear(); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
  EXPECT_EQ(g.read([](const auto& v) { return v.size(); }), 0u);
}

TEST(Guarded, WriteReturnsValue) {
  Guarded<int> g(5);
  auto r = g.write([](int& v) { return ++v; });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 6);
}

TEST(ThreadPool, RunsJobsAndGrowsWhenBusy) {
  ThreadPool pool(1, 8);
  std::atomic<int> inside{0};
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::vector<std::future<void>> futs;
  // Four jobs that all wait on one gate only finish if the pool grew beyond one thread.
  for (int i = 0; i < 4; ++i) futs.push_back(pool.submit([&, gate] { ++inside; gate.wait(); }));
  const auto deadline = std::chrono::steady_clock::now() + test::kHangGuard;
  while (inside.load() < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  const int grown = inside.load();
  release.set_value();  // before any check, so that a failure never leaves jobs waiting
  for (auto& f : futs) f.get();
  ASSERT_EQ(grown, 4) << "the pool did not grow to run four waiting jobs";
  EXPECT_EQ(pool.submit([] { return 42; }).get(), 42);
}

TEST(ThreadPool, ThreadsBeyondTheFloorEndWhenIdle) {
  const std::size_t before = thread_count();
  ThreadPool pool(1, 16, std::chrono::milliseconds(100));
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::vector<std::future<void>> futs;
  for (int i = 0; i < 8; ++i) futs.push_back(pool.submit([gate] { gate.wait(); }));
  const auto grown_by = [&] { return thread_count() - before; };
  const auto deadline = std::chrono::steady_clock::now() + test::kHangGuard;
  while (grown_by() < 8 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::size_t busy = grown_by();
  release.set_value();
  for (auto& f : futs) f.get();
  EXPECT_GE(busy, 8u);
  // Back to the floor of one thread once idle, and still serving after.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (grown_by() > 1 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_LE(grown_by(), 1u);
  EXPECT_EQ(pool.submit([] { return 7; }).get(), 7);
  // The thread within the floor sleeps until there is work: it does not wake each keep_idle to
  // find it may not end (ten times in the second below, before).
  const pid_t floor_thread = pool.submit([] { return static_cast<pid_t>(::gettid()); }).get();
  const auto switches = [&] {
    std::ifstream in("/proc/self/task/" + std::to_string(floor_thread) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
    return -1L;
  };
  // On a busy machine the thread may still be on its way back to sleep after the last job: take
  // the count once it has stayed put for a moment (a thread that wakes each keep_idle never does).
  long at_rest = switches();
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const long now = switches();
    if (now == at_rest) break;
    at_rest = now;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_GE(at_rest, 0);
  EXPECT_LE(switches() - at_rest, 2);
}

TEST(FakeClock, SleepAdvancesWithoutWaiting) {
  FakeClock clock;
  auto t0 = clock.now();
  clock.sleep_for(std::chrono::hours(1));
  EXPECT_EQ(clock.now() - t0, std::chrono::hours(1));
  EXPECT_EQ(clock.slept(), std::chrono::hours(1));
  EXPECT_EQ(clock.unix_seconds(), 1'700'003'600);
}
