/*
 * Limits how often stream pieces reach the page. A piece is sent at once when nothing is held and
 * the interval has passed; otherwise it is held until the waiting thread, another kind of event or
 * close flushes it. Sending happens under the mutex, which keeps the order.
 */
#include "agent/conversation/event_pacer.hpp"

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/conversation/agent_events.hpp"

namespace vornix::agent {

using nlohmann::json;

namespace {

// A stream piece: the kinds whose texts the page joins one after the other.
const std::string* piece_kind(const json& payload) {
  // The returned pointer refers into the payload, so it must not be used after the payload is
  // moved.
  auto kind = payload.find("kind");
  auto text = payload.find("text");
  if (kind == payload.end() || !kind->is_string() || text == payload.end() || !text->is_string()) return nullptr;
  const auto& name = kind->get_ref<const std::string&>();
  return name == "text" || name == "thinking" ? &name : nullptr;
}

// How long the waiting thread sleeps while nothing is held; a wake ends it sooner.
constexpr std::chrono::hours kIdleWait{1};

}  // namespace

EventPacer::EventPacer(app::AppHandle app, std::shared_ptr<Clock> clock, std::chrono::milliseconds interval)
    : app_(std::move(app)), clock_(std::move(clock)), interval_(interval) {
  waiter_ = std::thread([this] { wait_loop(); });
}

EventPacer::~EventPacer() { close(); }

void EventPacer::send(json payload) {
  std::lock_guard lock(mutex_);
  const std::string* kind = piece_kind(payload);
  if (closed_ || !kind) {
    // Held pieces go first, so that a tool event cannot overtake the text before it.
    flush_locked();
    emit_agent_event(app_, payload);
    return;
  }
  const auto now = clock_->steady_now();
  // With an interval of 50 ms, a piece sent at 0 makes those at 10 and 20 wait until 50.
  if (held_.empty() && now >= next_free_) {
    emit_agent_event(app_, payload);
    next_free_ = now + interval_;
    return;
  }
  // Only the last entry is joined: text, thinking, text stays three entries.
  if (!held_.empty() && held_.back()["kind"] == *kind) {
    held_.back()["text"].get_ref<std::string&>() += payload["text"].get_ref<const std::string&>();
    return;
  }
  const bool first = held_.empty();
  held_.push_back(std::move(payload));
  // Later pieces leave the deadline unchanged, so only the first must end the idle sleep.
  if (first) wake_.wake();
}

void EventPacer::close() {
  {
    std::lock_guard lock(mutex_);
    flush_locked();
    if (closed_) return;
    closed_ = true;
  }
  // Outside the lock, because wait_loop needs the mutex to see closed_ and return.
  wake_.wake();
  if (waiter_.joinable()) waiter_.join();
}

void EventPacer::flush_locked() {
  if (held_.empty()) return;
  for (const auto& payload : held_) emit_agent_event(app_, payload);
  held_.clear();
  next_free_ = clock_->steady_now() + interval_;
}

void EventPacer::wait_loop() {
  for (;;) {
    std::chrono::steady_clock::time_point deadline;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      if (!held_.empty() && clock_->steady_now() >= next_free_) flush_locked();
      deadline = held_.empty() ? clock_->steady_now() + kIdleWait : next_free_;
    }
    clock_->wait_until(wake_, deadline);
  }
}

}  // namespace vornix::agent
