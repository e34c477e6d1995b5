#include "base/clock.hpp"

#include <thread>

namespace vornix {

long long Clock::unix_seconds() const {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
  return secs < 0 ? 0 : secs;
}

namespace {
class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steady_now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};
}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

FakeClock::FakeClock(std::chrono::system_clock::time_point start) : wall_(start) {}

std::chrono::system_clock::time_point FakeClock::now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}
std::chrono::steady_clock::time_point FakeClock::steady_now() const {
  std::lock_guard lock(mutex_);
  return steady_;
}
void FakeClock::sleep_for(std::chrono::milliseconds d) {
  std::lock_guard lock(mutex_);
  wall_ += d;
  steady_ += d;
  slept_ += d;
}
void FakeClock::advance(std::chrono::milliseconds d) {
  std::lock_guard lock(mutex_);
  wall_ += d;
  steady_ += d;
}
std::chrono::milliseconds FakeClock::slept() const {
  std::lock_guard lock(mutex_);
  return slept_;
}

}  // namespace vornix
