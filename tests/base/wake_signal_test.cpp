/*
 * Checks a wake-up flag that stores at most one permit, first through take() alone and then
 * through waits on a fake clock and on the system clock. In the fake-clock tests a second thread
 * parks and time is moved by hand.
 */
#include "base/wake_signal.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/clock.hpp"
#include "support/wait.hpp"

namespace vornix {
namespace {

using namespace std::chrono_literals;

TEST(WakeSignalTest, KeepsOnePermitHoweverManyWakes) {
  WakeSignal signal;
  signal.wake();
  signal.wake();
  signal.wake();
  EXPECT_TRUE(signal.take());
  EXPECT_FALSE(signal.take());

  FakeClock clock;
  signal.wake();
  signal.wake();
  EXPECT_TRUE(clock.wait_for(signal, 1s));  // the kept permit, at once
  EXPECT_EQ(clock.parked(), 0u);
}

TEST(WakeSignalTest, FakeClockWaitEndsOnlyPastItsDeadlineOrOnAWake) {
  FakeClock clock;
  WakeSignal signal;
  std::atomic<int> result{-1};
  std::thread waiter([&] { result = clock.wait_for(signal, 900ms) ? 1 : 0; });
  ASSERT_TRUE(clock.wait_for_parked(1));
  // After 899 ms of 900 ms the waiter must still be parked with result at -1; the next 1 ms
  // reaches the deadline exactly and ends the wait with false.
  clock.advance(899ms);
  EXPECT_EQ(clock.parked(), 1u);
  EXPECT_EQ(result.load(), -1);
  clock.advance(1ms);
  waiter.join();
  EXPECT_EQ(result.load(), 0);

  std::thread woken([&] { result = clock.wait_for(signal, 15s) ? 1 : 0; });
  ASSERT_TRUE(clock.wait_for_parked(1));
  signal.wake();
  woken.join();
  EXPECT_EQ(result.load(), 1);
  // The successful wait used up the permit.
  EXPECT_FALSE(signal.take());
}

TEST(WakeSignalTest, SystemClockWaitsForTheWakeOrTheDeadline) {
  WakeSignal signal;
  EXPECT_FALSE(system_clock().wait_for(signal, 1ms));
  std::thread waker([&] { signal.wake(); });
  EXPECT_TRUE(system_clock().wait_for(signal, test::kHangGuard));
  waker.join();
}

}  // namespace
}  // namespace vornix
