#pragma once
// A wake-up with one kept permit: wake() while nobody waits makes the next wait return at once;
// several wakes before that wait count as one (it is not a counting semaphore). Waits go through
// a Clock (Clock::wait_until), so tests can run them on a FakeClock without sleeping.
#include <condition_variable>
#include <mutex>

namespace vornix {

class WakeSignal {
 public:
  void wake() {
    {
      std::lock_guard lock(mutex_);
      permit_ = true;
    }
    cv_.notify_all();
  }
  // Takes the permit when there is one; never waits.
  bool take() {
    std::lock_guard lock(mutex_);
    bool had = permit_;
    permit_ = false;
    return had;
  }

 private:
  friend class Clock;
  friend class FakeClock;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool permit_ = false;
};

}  // namespace vornix
