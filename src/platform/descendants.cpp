#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "platform/exit_watchdog.hpp"
#include "platform/proc_rows.hpp"
#include "platform/process_parts.hpp"

extern char** environ;

namespace vornix::platform {

namespace {

// The pause between looks for ended children of the program while it has none to wait for.
constexpr unsigned kReapRestSeconds = 8;

// Direct children whose starters reap them (pid and start time, against reuse of the pid). The
// reaper of adopted orphans leaves these alone; forks hold the lock shared, the reaper exclusively.
std::shared_mutex g_fork_mutex;
std::mutex g_own_mutex;
std::map<pid_t, unsigned long long> g_own_children;
// Children in the program's own session that no starter waits for (the keepers of opened links):
// the reaper reaps them once they have ended.
std::map<pid_t, unsigned long long> g_left_children;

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

// fork() that notes the child (by pid and start time) in `table` before the reaper can look at it.
pid_t fork_noted(std::map<pid_t, unsigned long long>& table) {
  g_fork_mutex.lock_shared();
  const pid_t pid = ::fork();
  if (pid == 0) return 0;  // the child leaves the lock as it is: it only execs
  if (pid > 0) {
    auto row = stat_row(pid);
    std::lock_guard lock(g_own_mutex);
    table[pid] = row ? row->start : 0;
  }
  g_fork_mutex.unlock_shared();
  return pid;
}

// Reaps the zombies among the program's direct children that no starter waits for: orphans of
// its descendants, adopted because the program is their subreaper. Children in the program's own
// session (the window's helpers, waited for by their library) are never touched, but for those
// left to the reaper (g_left_children).
void reap_adopted() {
  const pid_t self = ::getpid();
  const pid_t own_sid = ::getsid(0);
  std::unique_lock fork_lock(g_fork_mutex);
  std::vector<pid_t> children;
  each_child(self, [&](pid_t c) { children.push_back(c); });
  std::lock_guard own_lock(g_own_mutex);
  for (pid_t c : children) {
    auto row = stat_row(c);
    if (!row || row->state != 'Z') continue;
    if (row->sid == own_sid) {
      auto left = g_left_children.find(c);
      if (left == g_left_children.end() || left->second != row->start) continue;
      g_left_children.erase(left);
      ::waitpid(c, nullptr, WNOHANG);
      continue;
    }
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

pid_t fork_own_child() { return fork_noted(g_own_children); }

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

namespace {

std::mutex g_keeper_mutex;
std::filesystem::path g_keeper;

std::filesystem::path detached_keeper() {
  std::lock_guard lock(g_keeper_mutex);
  if (!g_keeper.empty()) return g_keeper;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self.parent_path() / "open-keeper";
}

// fork() for a child in the program's own session that its starter does not wait for: with the
// reaper of adopted orphans running, that reaper reaps it once it has ended; else the child forks
// again and leaves the grandchild to init (0 in the grandchild, its starter's end reaped here).
pid_t fork_left_child() {
  if (!tracks_descendants()) {
    const pid_t middle = ::fork();
    if (middle != 0) {
      if (middle > 0)
        while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {}
      return middle;
    }
    const pid_t pid = ::fork();
    if (pid != 0) ::_exit(pid > 0 ? 0 : 127);
    return 0;
  }
  return fork_noted(g_left_children);
}

}  // namespace

void set_detached_keeper(std::filesystem::path program) {
  std::lock_guard lock(g_keeper_mutex);
  g_keeper = std::move(program);
}

Result<int> start_detached(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  if (argv.empty()) return fail("cannot start a program: no program given");
  auto program = resolve_program(argv[0], std::getenv("PATH"), "");
  if (!program) return fail(program.error());
  const std::filesystem::path keeper_path = detached_keeper();
  if (keeper_path.empty() || ::access(keeper_path.c_str(), X_OK) != 0)
    return fail("cannot start " + argv[0] + ": no " + (keeper_path.empty() ? "open-keeper" : keeper_path.string()));
  // The keeper's command line: its name alone (no folder, which may name the program), then the
  // program by its full path and the arguments.
  std::vector<std::string> args{"open-keeper", *program};
  args.insert(args.end(), argv.begin() + 1, argv.end());
  std::vector<char*> arg_ptrs;
  for (auto& a : args) arg_ptrs.push_back(a.data());
  arg_ptrs.push_back(nullptr);
  const std::string keeper_file = keeper_path.string();
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail("cannot start " + argv[0] + ": " + errno_message(errno));
  const pid_t keeper = fork_left_child();
  if (keeper < 0) {
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return fail("cannot start " + argv[0] + ": fork: " + errno_message(e));
  }
  if (keeper == 0) {
    // Async-signal-safe calls only, up to the keeper's exec. It takes nothing of the program's
    // (a socket end kept there would hide the program's end from the watchdog) but the report
    // pipe, on fd 3.
    child_signals();
    if (report[1] != 3 && ::dup3(report[1], 3, 0) < 0) ::_exit(127);
    if (report[1] == 3) ::fcntl(3, F_SETFD, 0);
    ::close_range(4, ~0U, 0);
    ::execve(keeper_file.c_str(), arg_ptrs.data(), environ);
    ::_exit(127);
  }
  ::close(report[1]);
  int code = -1;
  pollfd p{report[0], POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(limit.count())) > 0 && ::read(report[0], &code, sizeof code) != sizeof code)
    code = -1;
  ::close(report[0]);
  return code;
}

void end_descendants() {
  const pid_t self = ::getpid();
  const pid_t own_sid = ::getsid(0);
  const std::set<pid_t> found = stop_trees([&](const std::vector<ProcEntry>& procs) {
    std::vector<pid_t> roots;
    for (const auto& p : procs)
      if (p.ppid == self && p.sid != own_sid) roots.push_back(p.pid);
    return roots;
  });
  for (pid_t p : found) ::kill(p, SIGKILL);
}

}  // namespace vornix::platform
