#include "platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vornix::platform {

namespace {

// True while the process exists and is not a zombie.
bool process_alive(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  char* rp = std::strrchr(buf, ')');
  return rp && rp[1] == ' ' && rp[2] != 'Z' && rp[2] != 'X';
}

}  // namespace

void kill_process_tree(std::uint32_t pid_value) {
  const pid_t pid = static_cast<pid_t>(pid_value);
  const pid_t self = ::getpid();
  if (pid <= 1 || pid == self) return;
  const bool kill_group = pid != ::getpgrp();

  // Collect the whole tree first (parents' deaths would hand their children to init), stopping
  // each process found so that it cannot start more while we look; then kill them all.
  std::set<pid_t> found;
  if (kill_group) ::kill(-pid, SIGSTOP);
  for (int round = 0; round < 16; ++round) {
    auto procs = scan_processes();
    std::unordered_map<pid_t, std::vector<pid_t>> children;
    std::deque<pid_t> queue{pid};
    for (const auto& p : procs) {
      children[p.ppid].push_back(p.pid);
      if (kill_group && p.pgid == pid) queue.push_back(p.pid);
    }
    std::set<pid_t> tree;
    while (!queue.empty()) {
      pid_t p = queue.front();
      queue.pop_front();
      if (p == self || !tree.insert(p).second) continue;
      for (pid_t c : children[p]) queue.push_back(c);
    }
    bool grew = false;
    for (pid_t p : tree) {
      if (found.insert(p).second) {
        grew = true;
        ::kill(p, SIGSTOP);
      }
    }
    if (!grew) break;
  }
  if (kill_group) ::kill(-pid, SIGKILL);
  for (pid_t p : found) ::kill(p, SIGKILL);
  forget_on_exit_job(pid);

  // Return once they are gone (or zombies waiting for their parent), as callers reuse their ports
  // and folders right after.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (pid_t p : found) {
    while (process_alive(p) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::vector<ProcEntry> scan_processes() {
  std::vector<ProcEntry> out;
  DIR* dir = ::opendir("/proc");
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[512];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) continue;
    buf[n] = '\0';
    // "pid (comm) state ppid pgrp ...": comm may hold ')' and blanks, so parse after the last ')'.
    char* rp = std::strrchr(buf, ')');
    if (!rp) continue;
    char state = 0;
    int ppid = 0, pgid = 0, sid = 0;
    if (std::sscanf(rp + 1, " %c %d %d %d", &state, &ppid, &pgid, &sid) != 4) continue;
    out.push_back({static_cast<pid_t>(pid), ppid, pgid, sid});
  }
  ::closedir(dir);
  return out;
}

}  // namespace vornix::platform
