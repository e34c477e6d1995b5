#pragma once
// Activity folders with the stand-in development server of fixtures/dev-app, run with the runtime
// archive's Node 24 (unpacked by the ts_project setup test), and helpers that watch a record.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "dev/dev_record.hpp"
#include "platform/process.hpp"
#include "support/build_tree.hpp"
#include "support/shared_cache.hpp"
#include "support/starter_install.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "ts_fixture.hpp"

namespace vornix::test {

inline const std::filesystem::path kDevAppFixture = source_tree() / "tests/dev/fixtures/dev-app";

inline std::filesystem::path test_runtimes_root() { return build_tree() / "ts-project/runtimes"; }
inline bool have_test_runtimes() { return std::filesystem::exists(test_runtimes_root() / "node/bin/node"); }

// The tests' settings with npm's cache (and the other runtime caches) in the build tree.
inline std::shared_ptr<const Settings> dev_test_settings() {
  static const auto settings = [] {
    Settings s = test_settings();
    s.data_dir = build_tree().string() + "/dev-test-data";
    link_shared_caches(*s.data_dir);
    return std::make_shared<const Settings>(s);
  }();
  return settings;
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// An activity folder whose "dev" script runs server.mjs in `mode`; `extra_package` is spliced into
// package.json. installed: a fresh install marker, so no npm install runs.
inline void make_dev_app(const std::filesystem::path& dir, const std::string& mode, bool installed = true,
                         const std::string& extra_package = "") {
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(kDevAppFixture / "server.mjs", dir / "server.mjs",
                             std::filesystem::copy_options::overwrite_existing);
  write_text(dir / "package.json", R"({"name":"dev-app","version":"1.0.0","private":true,"type":"module",)" +
                                       extra_package + R"("scripts":{"dev":"node server.mjs )" + mode + R"("}})");
  if (installed) {
    write_text(dir / "node_modules/.package-lock.json", "{}");
    set_mtime_ms(dir / "package.json", 1'700'000'000'000);
    set_mtime_ms(dir / "node_modules/.package-lock.json", 1'700'000'000'001);
  }
}

// A record over a folder, with every "dev-state" notification's snapshot kept in order. Worker
// threads may outlive the test: the notifications go to a store they share.
struct WatchedServer {
  struct Seen {
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, dev::DevSnapshot>> list;
  };

  explicit WatchedServer(const std::filesystem::path& dir, platform::EnvPairs ai_env = {})
      : server(std::make_shared<dev::DevServer>()), seen(std::make_shared<Seen>()) {
    server->dir = dir;
    server->runtimes_root = test_runtimes_root();
    server->settings = dev_test_settings();
    server->ai_env = std::move(ai_env);
    server->notify = [weak = std::weak_ptr<dev::DevServer>(server), seen = seen] {
      auto s = weak.lock();
      if (!s) return;
      auto snap = dev::dev_status_snapshot(*s);
      auto gen = s->fields.read([](const dev::DevFields& f) { return f.generation; });
      std::lock_guard lock(seen->mutex);
      seen->list.push_back({gen, snap});
    };
  }
  ~WatchedServer() {
    // Ends the run: nothing of a test may outlive it.
    dev::DevFields f = fields();
    server->fields.write([](dev::DevFields& g) { ++g.generation; g.pid.reset(); });
    if (f.pid) platform::kill_process_tree(*f.pid);
  }
  dev::DevFields fields() const {
    return server->fields.read([](const dev::DevFields& f) { return f; });
  }
  std::uint64_t generation() const { return fields().generation; }
  bool wait_status(dev::DevStatus s, std::chrono::milliseconds bound = kHangGuard) {
    return wait_until([&] { return fields().status == s; }, bound);
  }
  // The record's status is set before its notification is sent: a test that reads the notified
  // statuses waits for the one it expects last to arrive too.
  bool wait_notified(dev::DevStatus s, std::uint64_t generation,
                     std::chrono::milliseconds bound = kHangGuard) {
    return wait_until([&] {
      auto seen_statuses = statuses_of(generation);
      return !seen_statuses.empty() && seen_statuses.back() == s;
    }, bound);
  }
  std::vector<dev::DevStatus> statuses_of(std::uint64_t generation) {
    std::lock_guard lock(seen->mutex);
    std::vector<dev::DevStatus> out;
    for (const auto& [g, snap] : seen->list)
      if (g == generation) out.push_back(snap.status);
    return out;
  }
  std::vector<std::pair<std::uint64_t, dev::DevSnapshot>> notifications() {
    std::lock_guard lock(seen->mutex);
    return seen->list;
  }

  std::shared_ptr<dev::DevServer> server;
  std::shared_ptr<Seen> seen;
};

// Processes whose working folder is `dir` (the children of a dev server run there).
inline std::vector<pid_t> processes_in(const std::filesystem::path& dir) {
  std::vector<pid_t> found;
  std::error_code ec;
  const auto want = std::filesystem::canonical(dir, ec);
  for (const auto& p : platform::scan_processes()) {
    std::error_code e;
    auto cwd = std::filesystem::read_symlink("/proc/" + std::to_string(p.pid) + "/cwd", e);
    if (!e && cwd == want) found.push_back(p.pid);
  }
  return found;
}

}  // namespace vornix::test
