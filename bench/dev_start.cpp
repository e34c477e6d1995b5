// bench-deps: vornix_dev vornix_workspace
// Start-up of the starter app through the dev server against "npm run dev" by hand: the time from
// restart_dev_worker to status running (install marker fresh, so no install) against the time from
// starting "npm run dev" in the same runtime shell to Vite's first line with "ready". Medians of 5.
// Goal: ratio at most 1.25.
//
//   bench_dev_start [rounds]
// Needs the starter's packages installed by the DevStarter test (build/test-fixtures/dev-starter-*)
// and the runtimes unpacked by the dev_ts_project_install test (build/ts-project/runtimes).
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "dev/dev_registry.hpp"
#include "dev/dev_worker.hpp"
#include "median.hpp"
#include "platform/env_pairs.hpp"
#include "platform/ports.hpp"
#include "runtimes/child_env.hpp"
#include "workspace/starter.hpp"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace vornix;

fs::path build_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

fs::path installed_starter() {
  for (const auto& e : fs::directory_iterator(build_dir() / "test-fixtures"))
    if (e.path().filename().string().starts_with("dev-starter-") && fs::exists(e.path() / "done")) return e.path();
  return {};
}

// A fresh activity with the starter and its packages (hard links), marker newer than package.json.
fs::path make_activity(const fs::path& root, int n, const fs::path& installed) {
  const fs::path dir = root / ("act" + std::to_string(n));
  fs::create_directories(dir);
  (void)workspace::seed_starter_if_empty(dir, "Bench");
  std::system(("cp -al '" + (installed / "node_modules").string() + "' '" + dir.string() + "/'").c_str());
  fs::remove(dir / "node_modules/.package-lock.json");
  fs::copy_file(installed / "node_modules/.package-lock.json", dir / "node_modules/.package-lock.json");
  return dir;
}

double through_dev_server(const fs::path& dir, const fs::path& runtimes, std::shared_ptr<const Settings> settings) {
  auto server = std::make_shared<dev::DevServer>();
  server->dir = dir;
  server->runtimes_root = runtimes;
  server->settings = settings;
  const auto start = Clock::now();
  dev::restart_dev_worker(server);
  while (dev::dev_status_snapshot(*server).status != dev::DevStatus::running) {
    if (Clock::now() - start > std::chrono::seconds(120)) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  dev::stop_dev_server(*server);
  return ms;
}

double by_hand(const fs::path& dir, const fs::path& runtimes, const Settings& settings) {
  auto listener = platform::pick_free_port();
  const auto port = *platform::local_port(listener->get());
  listener->reset();
  auto cmd = runtimes::build_shell_command("npm run dev", dir, runtimes, settings);
  platform::set_env(*cmd.env, "PORT", std::to_string(port));
  cmd.pipe_stdout = true;
  cmd.merge_stderr = true;
  const auto start = Clock::now();
  auto child = platform::spawn(cmd);
  if (!child) return -1;
  std::string out;
  char buf[8192];
  double ms = -1;
  while (ms < 0) {
    ssize_t n = ::read(child->stdout_fd(), buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    for (auto nl = out.find('\n'); nl != std::string::npos; nl = out.find('\n')) {
      if (out.substr(0, nl).find("ready") != std::string::npos) {
        ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        break;
      }
      out.erase(0, nl + 1);
    }
  }
  platform::kill_process_tree(static_cast<std::uint32_t>(child->pid()));
  child->wait();
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const fs::path runtimes = build_dir() / "ts-project/runtimes";
  const fs::path installed = installed_starter();
  if (installed.empty() || !fs::exists(runtimes / "node/bin/node")) {
    std::fprintf(stderr, "bench_dev_start: run the DevStarter test first (installed starter, runtimes)\n");
    return 1;
  }
  Settings base = settings_from_environment(environ);
  base.data_dir = (build_dir() / "dev-test-data").string();
  auto settings = std::make_shared<const Settings>(base);
  const fs::path root = fs::temp_directory_path() / ("vornix-bench-dev-" + std::to_string(::getpid()));
  std::vector<double> dev_ms, hand_ms;
  for (int i = 0; i < rounds; ++i) {
    // Alternating, each on a fresh folder (Vite's dependency cache starts empty for both).
    hand_ms.push_back(by_hand(make_activity(root, 2 * i, installed), runtimes, *settings));
    dev_ms.push_back(through_dev_server(make_activity(root, 2 * i + 1, installed), runtimes, settings));
    std::printf("round %d: dev server %.0f ms, by hand %.0f ms\n", i + 1, dev_ms.back(), hand_ms.back());
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  const double d = median(dev_ms), h = median(hand_ms);
  std::printf("median: dev_ensure to running %.0f ms, npm run dev to ready %.0f ms, ratio %.2f (goal <= 1.25)\n", d,
              h, d / h);
  return 0;
}
