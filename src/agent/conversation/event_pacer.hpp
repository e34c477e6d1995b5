#pragma once
// Paces a run's stream pieces on their way to the page. A model may write a piece every few
// milliseconds; one page event per piece floods the window's main loop and the page, so that the
// window stops answering and Stop takes seconds. The pacer sends a "text" or "thinking" piece at
// once when none went out within the last interval, and otherwise holds it, joined with the pieces
// of the same kind after it, until the interval is over. Any other event first sends what is held:
// the page sees the same text in the same order as the run made it, in fewer events.
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/app_handle.hpp"
#include "base/clock.hpp"
#include "base/wake_signal.hpp"

namespace vornix::agent {

inline constexpr std::chrono::milliseconds kPageEventInterval{40};

class EventPacer {
 public:
  // Events go to the app's page; held pieces wait on `clock` (a thread of its own does the waiting).
  EventPacer(app::AppHandle app, std::shared_ptr<Clock> clock,
             std::chrono::milliseconds interval = kPageEventInterval);
  // Sends what is held.
  ~EventPacer();
  EventPacer(const EventPacer&) = delete;
  EventPacer& operator=(const EventPacer&) = delete;

  // Any thread. The payload is complete (its "id" set).
  void send(nlohmann::json payload);
  // Sends what is held and stops the waiting thread; later events go to the page at once.
  void close();

 private:
  void flush_locked();
  void wait_loop();

  app::AppHandle app_;
  std::shared_ptr<Clock> clock_;
  const std::chrono::milliseconds interval_;
  std::mutex mutex_;
  std::vector<nlohmann::json> held_;  // pieces in order; neighbours differ in kind
  std::chrono::steady_clock::time_point next_free_{};  // no piece goes out at once before this
  bool closed_ = false;
  WakeSignal wake_;
  std::thread waiter_;
};

}  // namespace vornix::agent
