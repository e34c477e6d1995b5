#include "platform/process.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/exit_watchdog.hpp"
#include "platform/proc_rows.hpp"

namespace vornix::platform {

namespace {

// The pause between looks for ended children of the program while it has none to wait for.
constexpr unsigned kReapRestSeconds = 8;

// Direct children whose starters reap them (pid and start time, against reuse of the pid). The
// reaper of adopted orphans leaves these alone; forks hold the lock shared, the reaper exclusively.
std::shared_mutex g_fork_mutex;
std::mutex g_own_mutex;
std::map<pid_t, unsigned long long> g_own_children;

std::optional<StatRow> stat_row(pid_t pid) {
  StatRow row{};
  if (!read_stat_row(pid, row)) return std::nullopt;
  return row;
}

// Waits until one of the program's children has ended and waits to be reaped (none is reaped
// here); false when there is no child to wait for.
bool wait_for_ended_child() {
  siginfo_t info{};
  int rc;
  do rc = ::waitid(P_ALL, 0, &info, WEXITED | WNOWAIT | __WALL);
  while (rc < 0 && errno == EINTR);
  return rc == 0;
}

// Reaps the zombies among the program's direct children that no starter waits for: orphans of
// its descendants, adopted because the program is their subreaper. Children in the program's own
// session (the window's helpers, waited for by their library) are never touched.
void reap_adopted() {
  const pid_t self = ::getpid();
  const pid_t own_sid = ::getsid(0);
  std::unique_lock fork_lock(g_fork_mutex);
  std::vector<pid_t> children;
  each_child(self, [&](pid_t c) { children.push_back(c); });
  std::lock_guard own_lock(g_own_mutex);
  for (pid_t c : children) {
    auto row = stat_row(c);
    if (!row || row->sid == own_sid || row->state != 'Z') continue;
    auto own = g_own_children.find(c);
    if (own != g_own_children.end() && own->second == row->start) continue;
    int status = 0;
    ::waitpid(c, &status, WNOHANG);
  }
  // Forget children their starters have reaped (gone, or the pid now names another process).
  for (auto it = g_own_children.begin(); it != g_own_children.end();) {
    auto row = stat_row(it->first);
    if (!row || row->start != it->second) it = g_own_children.erase(it);
    else ++it;
  }
}

}  // namespace

pid_t fork_own_child() {
  g_fork_mutex.lock_shared();
  const pid_t pid = ::fork();
  if (pid == 0) return 0;  // the child leaves the lock as it is: it only execs
  if (pid > 0) {
    auto row = stat_row(pid);
    std::lock_guard lock(g_own_mutex);
    g_own_children[pid] = row ? row->start : 0;
  }
  g_fork_mutex.unlock_shared();
  return pid;
}

void end_descendants_with_program() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Orphans of the program's descendants stay below it instead of going to init.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    track_descendants();
    start_exit_watchdog();
    try {
      std::thread([] {
        // A walk reads a file per thread of the program, so it is made only when a child has
        // ended: the thread sleeps in the kernel until one has, and a program at rest never wakes
        // it. The walk comes a second after the end, which gives the child's starter time to reap
        // it; while such a child is not reaped yet, the walks come a second apart.
        for (;;) {
          if (!wait_for_ended_child()) std::this_thread::sleep_for(std::chrono::seconds(kReapRestSeconds));
          std::this_thread::sleep_for(std::chrono::seconds(1));
          reap_adopted();
        }
      }).detach();
    } catch (...) {
      // No reaper: ended orphans stay zombies until the program ends.
    }
  });
}

void end_descendants() {
  const pid_t self = ::getpid();
  const pid_t own_sid = ::getsid(0);
  std::set<pid_t> found;
  for (int round = 0; round < 16; ++round) {
    std::unordered_map<pid_t, std::vector<pid_t>> children;
    std::deque<pid_t> queue;
    for (const auto& p : scan_processes()) {
      children[p.ppid].push_back(p.pid);
      if (p.ppid == self && p.sid != own_sid) queue.push_back(p.pid);
    }
    bool grew = false;
    while (!queue.empty()) {
      const pid_t p = queue.front();
      queue.pop_front();
      if (p == self) continue;
      if (found.insert(p).second) {
        grew = true;
        ::kill(p, SIGSTOP);
      }
      for (pid_t c : children[p]) queue.push_back(c);
    }
    if (!grew) break;
  }
  for (pid_t p : found) ::kill(p, SIGKILL);
}

}  // namespace vornix::platform
