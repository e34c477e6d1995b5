#pragma once
// One activity folder's managed dev server: the record that the registry makes, each run's worker
// updates and the output pumps feed with log lines, its snapshot for the page and the rule by
// which only the current run may change it.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/clock.hpp"
#include "base/guarded.hpp"
#include "base/settings.hpp"
#include "platform/own_folder.hpp"
#include "platform/process.hpp"

namespace vornix::dev {

// The order is part of the contract: "past starting" means running or later.
enum class DevStatus { installing, starting, running, stopped, failed };

std::string_view status_text(DevStatus status);
inline bool past_starting(DevStatus status) { return status >= DevStatus::running; }

inline constexpr std::size_t kDevLogLines = 200;
inline constexpr std::size_t kSnapshotLogLines = 40;

// The part of a record that changes, behind the record's lock.
struct DevFields {
  std::deque<std::string> log;  // newest kDevLogLines lines, oldest first, escapes removed
  std::optional<std::string> url;
  std::optional<std::string> message;
  std::optional<std::uint32_t> pid;  // the install or dev server child of the current run
  std::uint64_t generation = 0;
  DevStatus status = DevStatus::starting;
};

struct DevServer {
  std::filesystem::path dir;                     // the folder as the caller passed it (checked)
  std::filesystem::path runtimes_root;
  platform::EnvPairs ai_env;                     // the local AI endpoint's two variables, or none
  std::function<void()> notify;                  // emits "dev-state" for this folder; any thread
  FolderLog folder_log;                          // what is set aside in place of ".vornix"; any thread
  std::shared_ptr<const Settings> settings = unset_settings();
  Clock* clock = &system_clock();

  Guarded<DevFields> fields;

  // The generation rule: f(fields) runs only while `generation` is still the record's, and is
  // followed by notify() once the lock is released. False (nothing done) for an outdated run.
  template <class F>
  bool change(std::uint64_t generation, F&& f) {
    auto done = fields.write([&](DevFields& s) {
      if (s.generation != generation) return false;
      f(s);
      return true;
    });
    if (!done || !*done) return false;
    if (notify) notify();
    return true;
  }

  bool is_current_generation(std::uint64_t generation) const {
    return fields.read([&](const DevFields& s) { return s.generation == generation; });
  }
};

struct DevSnapshot {
  DevStatus status = DevStatus::starting;
  std::optional<std::string> url;
  std::optional<std::string> message;
  std::deque<std::string> log;  // the last kSnapshotLogLines lines, oldest first
};

DevSnapshot dev_status_snapshot(const DevServer& server);

// {"status":…,"url":…,"message":…,"log":[…]} in this key order, compact.
std::string snapshot_json(const DevSnapshot& snapshot);
// The same, or "null" when there is no snapshot.
std::string snapshot_json(const std::optional<DevSnapshot>& snapshot);

// Appends one line at the back of the log, dropping the oldest beyond kDevLogLines.
void push_log_line(DevFields& fields, std::string line);

}  // namespace vornix::dev
