#pragma once
// Fixtures for the terminal tests: an event sink that records, a temporary folder, and a runtimes
// root whose busybox is the system's.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/bridge.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace vornix::pty::testing {

struct Event {
  std::string name;
  std::string payload;
};

class RecordingSink : public shell::EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload_json)});
    cv_.notify_all();
  }

  std::vector<Event> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Waits until the recorded events satisfy `done` (a bound against hanging, not a timing).
  bool wait_until(const std::function<bool(const std::vector<Event>&)>& done,
                  std::chrono::seconds bound = test::kHangGuard) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, bound, [&] { return done(events_); });
  }

  bool wait_for_exit(std::uint32_t id) {
    return wait_until([&](const auto& events) {
      for (const auto& e : events)
        if (e.name == "pty-exit" && e.payload == std::to_string(id)) return true;
      return false;
    });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Event> events_;
};

using TempDir = vornix::test::TempDir;

// <root>/busybox/busybox linked to the system's busybox.
inline std::filesystem::path make_busybox_root(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "busybox");
  std::filesystem::create_symlink("/bin/busybox", root / "busybox" / "busybox");
  return root;
}

}  // namespace vornix::pty::testing
