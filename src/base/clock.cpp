#include "base/clock.hpp"

#include <thread>

namespace vornix {

long long Clock::unix_seconds() const {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
  return secs < 0 ? 0 : secs;
}

bool Clock::wait_until(WakeSignal& signal, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(signal.mutex_);
  // The real clock measures with steady_clock; a subclass with its own time overrides this.
  signal.cv_.wait_until(lock, deadline, [&] { return signal.permit_; });
  bool woken = signal.permit_;
  signal.permit_ = false;
  return woken;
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
  std::vector<WakeSignal*> signals;
  {
    std::lock_guard lock(mutex_);
    wall_ += d;
    steady_ += d;
    for (const auto& p : parked_) signals.push_back(p.signal);
  }
  // Notified under each signal's lock so that a waiter between its check and its wait sees it.
  for (WakeSignal* s : signals) {
    std::lock_guard lock(s->mutex_);
    s->cv_.notify_all();
  }
}

bool FakeClock::wait_until(WakeSignal& signal, std::chrono::steady_clock::time_point deadline) {
  {
    std::lock_guard lock(mutex_);
    parked_.push_back({&signal, deadline});
  }
  parked_cv_.notify_all();
  bool woken = false;
  {
    std::unique_lock lock(signal.mutex_);
    while (true) {
      if (signal.permit_) {
        signal.permit_ = false;
        woken = true;
        break;
      }
      if (steady_now() >= deadline) break;
      signal.cv_.wait(lock);
    }
  }
  {
    std::lock_guard lock(mutex_);
    for (auto it = parked_.begin(); it != parked_.end(); ++it)
      if (it->signal == &signal && it->deadline == deadline) {
        parked_.erase(it);
        break;
      }
  }
  parked_cv_.notify_all();
  return woken;
}

std::size_t FakeClock::parked() const {
  std::lock_guard lock(mutex_);
  return parked_.size();
}

bool FakeClock::wait_for_parked(std::size_t n, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mutex_);
  return parked_cv_.wait_for(lock, bound, [&] { return parked_.size() >= n; });
}

std::optional<std::chrono::steady_clock::time_point> FakeClock::next_deadline() const {
  std::lock_guard lock(mutex_);
  std::optional<std::chrono::steady_clock::time_point> first;
  for (const auto& p : parked_)
    if (!first || p.deadline < *first) first = p.deadline;
  return first;
}
std::chrono::milliseconds FakeClock::slept() const {
  std::lock_guard lock(mutex_);
  return slept_;
}

}  // namespace vornix
