#include "platform/process.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/proc_rows.hpp"
#include "platform/process_parts.hpp"

namespace vornix::platform {

namespace {

// True while the process exists and is not a zombie.
bool process_alive(pid_t pid) {
  StatRow row{};
  return read_stat_row(pid, row) && row.state != 'Z' && row.state != 'X';
}

}  // namespace

std::set<pid_t> stop_trees(const std::function<std::vector<pid_t>(const std::vector<ProcEntry>&)>& roots) {
  const pid_t self = ::getpid();
  std::set<pid_t> found;
  for (int round = 0; round < 16; ++round) {
    const auto procs = scan_processes();
    std::unordered_map<pid_t, std::vector<pid_t>> children;
    for (const auto& p : procs) children[p.ppid].push_back(p.pid);
    const auto first = roots(procs);
    std::deque<pid_t> queue(first.begin(), first.end());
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
  return found;
}

void kill_process_tree(std::uint32_t pid_value) {
  const pid_t pid = static_cast<pid_t>(pid_value);
  const pid_t self = ::getpid();
  if (pid <= 1 || pid == self) return;
  const bool kill_group = pid != ::getpgrp();

  // The whole tree is collected and stopped first (parents' deaths would hand their children to
  // init), then killed.
  if (kill_group) ::kill(-pid, SIGSTOP);
  const std::set<pid_t> found = stop_trees([&](const std::vector<ProcEntry>& procs) {
    std::vector<pid_t> roots{pid};
    if (kill_group)
      for (const auto& p : procs)
        if (p.pgid == pid) roots.push_back(p.pid);
    return roots;
  });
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
