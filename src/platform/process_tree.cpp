#include "platform/process.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/proc_rows.hpp"

namespace vornix::platform {

namespace {

// True while the process exists and is not a zombie.
bool process_alive(pid_t pid) {
  StatRow row{};
  return read_stat_row(pid, row) && row.state != 'Z' && row.state != 'X';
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
  each_numeric_entry("/proc", [&](pid_t pid) {
    StatRow row{};
    if (read_stat_row(pid, row)) out.push_back({row.pid, row.ppid, row.pgid, row.sid});
  });
  return out;
}

}  // namespace vornix::platform
