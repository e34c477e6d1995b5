#pragma once
// Starting the real program (or WebKitWebDriver) from tests, with a chosen environment.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/build_tree.hpp"
#include "support/wait.hpp"

extern char** environ;

namespace vornix::test {

inline std::string program_binary() { return build_tree().string() + "/vornix"; }

struct Proc {
  pid_t pid = -1;
  int out = -1;  // stderr and stdout together
};

// Starts argv with the current environment changed by `env` (an empty value unsets).
inline Proc start(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (auto& [k, v] : env) {
    if (v.empty()) all.erase(k);
    else all[k] = v;
  }
  std::vector<std::string> envs;
  for (auto& [k, v] : all) envs.push_back(k + "=" + v);
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (auto& e : envs) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  Proc p;
  if (posix_spawn(&p.pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data()) != 0) p.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  close(fds[1]);
  p.out = fds[0];
  return p;
}

// Appends what `fd` holds now, without waiting.
inline void read_available(int fd, std::string& out) {
  pollfd pf{fd, POLLIN, 0};
  char buf[4096];
  while (fd >= 0 && poll(&pf, 1, 0) > 0) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Waits for the exit code (none on time-out) and gathers the output.
inline std::optional<int> wait_exit(Proc& p, std::chrono::milliseconds limit, std::string* output = nullptr) {
  auto end = std::chrono::steady_clock::now() + limit;
  std::string out;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(p.pid, &status, WNOHANG);
    read_available(p.out, out);
    if (r == p.pid) {
      if (output) *output = out;
      close(p.out);
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (std::chrono::steady_clock::now() > end) {
      if (output) *output = out;
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

inline void kill_and_reap(Proc& p) {
  if (p.pid <= 0) return;
  kill(p.pid, SIGKILL);
  waitpid(p.pid, nullptr, 0);
  if (p.out >= 0) close(p.out);
  p.pid = -1;
}

// Asks `p` to end (SIGTERM) and waits up to `limit` for it; one that stays is killed.
inline void end_gently(Proc& p, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  if (p.pid <= 0) return;
  kill(p.pid, SIGTERM);
  if (!wait_exit(p, limit)) kill_and_reap(p);
}

}  // namespace vornix::test
