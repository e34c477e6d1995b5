#include "dev/dev_worker.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "net/port_probe.hpp"
#include "platform/env_pairs.hpp"
#include "platform/own_folder.hpp"
#include "platform/ports.hpp"
#include "runtimes/child_env.hpp"

namespace vornix::dev {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr auto kInstallPoll = 200ms;
constexpr auto kDevPoll = 300ms;
constexpr auto kAddressSettle = 20ms;
// The longest wait on a running server's end before its record is looked at again.
constexpr auto kRunningWait = 10s;

void wait_readable(int fd, std::chrono::milliseconds limit) {
  pollfd p{fd, POLLIN, 0};
  (void)::poll(&p, 1, static_cast<int>(limit.count()));
}

// Modification time in whole milliseconds since 1970; none when unreadable or before 1970.
std::optional<std::int64_t> mtime_ms(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

std::string system_error_text(int err) { return std::generic_category().message(err); }

// Kills a child of an outdated run and reaps it: the record no longer names its pid.
void end_outdated(platform::Child& child) {
  platform::kill_process_tree(static_cast<std::uint32_t>(child.pid()));
  child.wait();
}

struct Candidate {
  std::string url;
  bool detected;
};

class Worker {
 public:
  Worker(std::shared_ptr<DevServer> server, std::uint64_t generation)
      : server_(std::move(server)), generation_(generation), dot_dir_(server_->dir / ".vornix") {}

  void run() {
    std::error_code ec;
    // A link in place of ".vornix" is set aside: the log is never written outside the folder.
    own_dir_ = open_own_folder(server_->dir, ".vornix", true, server_->folder_log);
    log_file_ = DevLogFile::create(own_dir_ ? own_dir_->get() : -1, "dev.log");
    if (!change([&](DevFields& f) {
          f.log.clear();
          fs::remove(dot_dir_ / "dev-url", ec);
        }))
      return;
    if (npm_install_needed(server_->dir) && !install()) return;
    auto port = free_port();
    if (!port) return;
    port_ = *port;
    if (!change([](DevFields& f) { f.status = DevStatus::starting; })) return;
    append_dev_log_line(*server_, generation_, log_file_.get(), "$ npm run dev   (PORT=" + std::to_string(port_) + ")");
    auto cmd = runtimes::build_shell_command("npm run dev", server_->dir, server_->runtimes_root, *server_->settings);
    platform::set_env(*cmd.env, "PORT", std::to_string(port_));
    // Only the dev server is tied to the program's life; an install is short and ends on its own.
    cmd.kill_on_exit = true;
    auto started = spawn_dev_child(server_, std::move(cmd), generation_, log_file_);
    if (!started) return;
    watch(*started);
  }

 private:
  template <class F>
  bool change(F&& f) {
    return server_->change(generation_, std::forward<F>(f));
  }
  bool current() const { return server_->is_current_generation(generation_); }
  void sleep(std::chrono::milliseconds d) { server_->clock->sleep_for(d); }

  // False when the run ends here (failed install or outdated run).
  bool install() {
    if (!change([](DevFields& f) { f.status = DevStatus::installing; })) return false;
    remove_unfinished_install(server_->dir);
    append_dev_log_line(*server_, generation_, log_file_.get(), std::string("$ ") + kInstallCommand);
    auto cmd = runtimes::build_shell_command(kInstallCommand, server_->dir, server_->runtimes_root, *server_->settings);
    auto started = spawn_dev_child(server_, std::move(cmd), generation_, log_file_);
    if (!started) return false;
    platform::Child& child = started->child;
    started->urls.reset();
    bool ok = false;
    while (true) {
      if (!current()) {
        end_outdated(child);
        return false;
      }
      auto ended = peek_exit(child.pid());
      if (!ended) break;  // the pid stays recorded: the child was not reaped
      if (*ended) {
        sleep(kInstallPoll);
        const bool cur = change([](DevFields& f) { f.pid.reset(); });
        child.wait();
        if (!cur) return false;
        ok = **ended == 0;
        break;
      }
      sleep(kInstallPoll);
    }
    if (!ok) {
      change([&](DevFields& f) {
        // Its room back at once (on a full disk, what npm managed to write keeps the disk full),
        // under the record's lock: no newer run can be installing meanwhile.
        remove_unfinished_install(server_->dir);
        f.status = DevStatus::failed;
        f.message = "npm install failed";
      });
      return false;
    }
    return true;
  }

  std::optional<std::uint16_t> free_port() {
    auto listener = platform::pick_free_port();
    Result<std::uint16_t> port = listener ? platform::local_port(listener->get()) : fail(listener.error());
    if (port) return *port;
    change([&](DevFields& f) {
      f.status = DevStatus::failed;
      f.message = "no free port: " + port.error();
    });
    return std::nullopt;
  }

  void watch(DevChild& dev) {
    platform::Child& child = dev.child;
    // Readable once the child has ended; none where the kernel has no pidfd.
    std::optional<UniqueFd> exit_fd;
    if (const int fd = static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0)); fd >= 0) exit_fd.emplace(fd);
    while (true) {
      if (!current()) {
        end_outdated(child);
        return;
      }
      auto ended = peek_exit(child.pid());
      if (!ended) {
        change([&](DevFields& f) {
          f.status = DevStatus::failed;
          f.message = ended.error();
        });
        return;
      }
      if (*ended) {
        const int code = **ended;
        sleep(kDevPoll);
        change([&](DevFields& f) {
          std::error_code ec;
          fs::remove(dot_dir_ / "dev-url", ec);
          f.pid.reset();
          f.url.reset();
          f.status = code == 0 ? DevStatus::stopped : DevStatus::failed;
          f.message = "the dev server exited (code " + std::to_string(code) + ")";
        });
        child.wait();
        return;
      }
      const bool running = server_->fields.read([](const DevFields& f) { return f.status == DevStatus::running; });
      if (running) {
        // Only the child's end changes a running server (a stop or restart kills it first), so
        // the wait ends with it rather than waking every few hundred milliseconds.
        if (exit_fd) wait_readable(exit_fd->get(), kRunningWait);
        else sleep(kDevPoll);
        continue;
      }
      const std::size_t known = search_url(*dev.urls);
      // A newly printed address ends the pause at once: the app is usually ready by then.
      if (dev.urls->wait_for_more(known, kDevPoll) == known) continue;
      // The printed line may come a moment before the socket listens: one short pause, no more.
      sleep(kAddressSettle);
    }
  }

  // Tries the announced addresses and the fallback on the assigned port. The list is copied so
  // that the pumps never wait for the probes.
  // The number of addresses the search saw.
  std::size_t search_url(const DevUrlList& list) {
    const std::vector<std::string> urls = list.copy();
    const std::string needle = ":" + std::to_string(port_) + "/";
    std::vector<Candidate> candidates;
    auto first = std::find_if(urls.begin(), urls.end(),
                              [&](const std::string& u) { return u.find(needle) != std::string::npos; });
    if (first != urls.end()) candidates.push_back({*first, true});
    candidates.push_back({"http://127.0.0.1:" + std::to_string(port_) + "/", false});
    for (const auto& u : urls) candidates.push_back({u, true});

    for (const auto& c : candidates) {
      if (!net::port_open(c.url)) continue;
      if (c.detected) {
        accept(c.url);
        return urls.size();
      }
      const auto now = server_->clock->steady_now();
      if (!first_answer_) {
        first_answer_ = now;
        return urls.size();
      }
      // Quiet servers are taken on the fallback once they have answered for three seconds.
      if (std::chrono::duration_cast<std::chrono::seconds>(now - *first_answer_).count() > 2) accept(c.url);
      return urls.size();
    }
    first_answer_.reset();
    return urls.size();
  }

  void accept(const std::string& url) {
    change([&](DevFields& f) {
      // Written only by the current run, so the preview tools never read an outdated address.
      if (own_folder(server_->dir, ".vornix", true, server_->folder_log))
        (void)write_file_atomic(dot_dir_ / "dev-url", url + "\n");
      f.status = DevStatus::running;
      f.url = url;
    });
  }

  std::shared_ptr<DevServer> server_;
  std::uint64_t generation_;
  fs::path dot_dir_;
  std::optional<UniqueFd> own_dir_;
  std::shared_ptr<DevLogFile> log_file_;
  std::uint16_t port_ = 0;
  std::optional<std::chrono::steady_clock::time_point> first_answer_;
};

}  // namespace

bool npm_install_needed(const fs::path& dir) {
  auto marker = mtime_ms(dir / "node_modules" / ".package-lock.json");
  if (!marker) return true;
  for (const char* file : {"package.json", "package-lock.json"}) {
    auto t = mtime_ms(dir / file);
    if (t && *marker < *t) return true;
  }
  return false;
}

void remove_unfinished_install(const fs::path& dir) {
  const fs::path modules = dir / "node_modules";
  struct stat st {};
  if (::lstat(modules.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if (::lstat((modules / ".package-lock.json").c_str(), &st) == 0 || errno != ENOENT) return;
  std::error_code ec;
  fs::remove_all(modules, ec);
}

Result<std::optional<int>> peek_exit(pid_t pid) {
  siginfo_t info{};
  int rc;
  do rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  while (rc < 0 && errno == EINTR);
  if (rc < 0) return fail(system_error_text(errno) + " (os error " + std::to_string(errno) + ")");
  if (info.si_pid == 0) return std::optional<int>();
  if (info.si_code == CLD_EXITED) return std::optional<int>(info.si_status);
  return std::optional<int>(128 + info.si_status);
}

std::optional<DevChild> spawn_dev_child(const std::shared_ptr<DevServer>& server, platform::SpawnOptions command,
                                        std::uint64_t generation, const std::shared_ptr<DevLogFile>& log_file) {
  command.pipe_stdin = true;
  command.pipe_stdout = true;
  command.pipe_stderr = true;
  command.merge_stderr = false;
  if (!command.env) command.env = runtimes::current_environment();
  auto& env = *command.env;
  platform::set_env(env, "NO_COLOR", "1");
  platform::set_env(env, "FORCE_COLOR", "0");
  platform::set_env(env, "npm_config_yes", "true");
  platform::set_env(env, "npm_config_update_notifier", "false");
  platform::set_env(env, "BROWSER", "none");
  std::erase_if(env, [](const auto& p) { return p.first == "VORNIX_DATA_DIR"; });
  for (const auto& [k, v] : server->ai_env) platform::set_env(env, k, v);

  auto started = platform::spawn(command);
  if (!started) {
    server->change(generation, [&](DevFields& f) {
      f.status = DevStatus::failed;
      f.message = "could not start: " + started.error();
    });
    return std::nullopt;
  }
  platform::Child child = std::move(*started);
  const auto pid = static_cast<std::uint32_t>(child.pid());
  if (!server->change(generation, [&](DevFields& f) { f.pid = pid; })) {
    end_outdated(child);
    return std::nullopt;
  }
  auto urls = std::make_shared<DevUrlList>();
  for (int fd : {child.stdout_fd(), child.stderr_fd()}) {
    // The pump owns its end of the pipe from here on.
    PumpContext ctx{UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)), urls, server, log_file, generation};
    try {
      std::thread(pump_dev_output, std::move(ctx)).detach();
    } catch (const std::system_error&) {
      // No pump: this stream goes unread (its pipe closes with the context).
    }
  }
  return DevChild{std::move(child), std::move(urls)};
}

void ensure_dev_server(std::shared_ptr<DevServer> server, std::uint64_t generation) {
  try {
    Worker(server, generation).run();
  } catch (const std::exception& e) {
    server->change(generation, [&](DevFields& f) {
      f.status = DevStatus::failed;
      f.message = std::string("could not start: ") + e.what();
    });
  } catch (...) {
  }
}

}  // namespace vornix::dev
