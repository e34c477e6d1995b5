#pragma once
// Waiting in tests for something another thread or process does: polls a condition until it
// holds, with a bound against hanging (the bound is no timing; a test never waits a fixed time).
#include <chrono>
#include <thread>

namespace vornix::test {

// The one bound on a test's wait for an event: far above what any event takes on a crowded
// two-core machine, so that a wait ends on its event or on a hang, never on load; and below
// CTest's 300 s limit for a test, so that a hang still fails with the wait that hung.
inline constexpr std::chrono::seconds kHangGuard{240};

template <class Condition>
bool wait_until(Condition done, std::chrono::milliseconds bound = kHangGuard) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace vornix::test
