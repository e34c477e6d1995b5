#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace vornix::selftest {

// Texts handed from reader threads to the step's thread, in the order they arrive; a reader may
// close it when its stream ends.
class TextChannel {
 public:
  void send(std::string text) {
    {
      std::lock_guard lock(mutex_);
      texts_.push_back(std::move(text));
    }
    cv_.notify_all();
  }

  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  // The next text, or none when the deadline passed or the channel is closed with nothing left.
  std::optional<std::string> receive(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    cv_.wait_until(lock, deadline, [&] { return !texts_.empty() || closed_; });
    if (texts_.empty()) return std::nullopt;
    std::string text = std::move(texts_.front());
    texts_.pop_front();
    return text;
  }

  bool closed_and_empty() {
    std::lock_guard lock(mutex_);
    return closed_ && texts_.empty();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::string> texts_;
  bool closed_ = false;
};

}  // namespace vornix::selftest
