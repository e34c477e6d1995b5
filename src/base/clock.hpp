#pragma once
// Injectable time: production code asks a Clock, tests hand in a FakeClock that never sleeps.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace vornix {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  virtual std::chrono::steady_clock::time_point steady_now() const = 0;
  virtual void sleep_for(std::chrono::milliseconds d) = 0;
  // Whole seconds since the Unix epoch, 0 before it.
  long long unix_seconds() const;
};

// The real clock (process-wide).
Clock& system_clock();

// A clock for tests: time moves only through advance() or sleep_for(), which advances it at once.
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

 private:
  mutable std::mutex mutex_;
  std::chrono::system_clock::time_point wall_;
  std::chrono::steady_clock::time_point steady_{};
  std::chrono::milliseconds slept_{0};
};

}  // namespace vornix
