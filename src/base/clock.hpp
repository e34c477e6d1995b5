#pragma once
// Injectable time: production code asks a Clock, tests hand in a FakeClock that never sleeps.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <optional>
#include <mutex>
#include <vector>

#include "base/wake_signal.hpp"

namespace vornix {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
  // Whole seconds since the Unix epoch, 0 before it.
  long long unix_seconds() const;
  // Waits until the signal is woken (true, its permit taken) or steady_now() reaches the
  // deadline (false). A permit kept from before ends the wait at once.
  virtual bool wait_until(WakeSignal& signal, std::chrono::steady_clock::time_point deadline);
  bool wait_for(WakeSignal& signal, std::chrono::nanoseconds d) { return wait_until(signal, steady_now() + d); }
};

// The real clock (process-wide).
Clock& system_clock();

// A clock for tests: time moves only through advance() or sleep_for(), which advances it at once.
// advance() also ends the timed waits whose deadline it passes.
class FakeClock : public Clock {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point start = std::chrono::system_clock::time_point{
                         std::chrono::seconds{1'700'000'000}});
  std::chrono::system_clock::time_point now() const override;
  std::chrono::steady_clock::time_point steady_now() const override;
  void sleep_for(std::chrono::milliseconds d) override;
  void advance(std::chrono::milliseconds d);
  // Total time slept through sleep_for, for checking back-off sequences.
  std::chrono::milliseconds slept() const;

  // Timed waits end only when a wake comes or advance() passes their deadline; the waiting
  // thread shows as parked meanwhile.
  bool wait_until(WakeSignal& signal, std::chrono::steady_clock::time_point deadline) override;
  // Threads inside wait_until now.
  std::size_t parked() const;
  // Waits (in real time, at most `bound`) until at least n threads are parked.
  bool wait_for_parked(std::size_t n, std::chrono::milliseconds bound = std::chrono::seconds(20)) const;
  // The earliest deadline among parked threads, none when nobody waits.
  std::optional<std::chrono::steady_clock::time_point> next_deadline() const;

 private:
  struct Parked {
    WakeSignal* signal;
    std::chrono::steady_clock::time_point deadline;
  };
  mutable std::condition_variable parked_cv_;
  std::vector<Parked> parked_;
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point wall_;
  std::chrono::steady_clock::time_point steady_{};
  std::chrono::milliseconds slept_{0};
};

}  // namespace vornix
