#pragma once
// Waiting in tests for something another thread or process does: polls a condition until it
// holds, with a bound against hanging (the bound is no timing; a test never waits a fixed time).
#include <chrono>
#include <thread>

namespace vornix::test {

template <class Condition>
bool wait_until(Condition done, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace vornix::test
