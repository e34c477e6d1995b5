#include "platform/exit_watchdog.hpp"

#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "platform/proc_rows.hpp"
#include "platform/process.hpp"

namespace vornix::platform {

namespace {

// The watchdog is forked from the program and only runs async-signal-safe code (raw system calls,
// no allocation): it reads group ids from a SOCK_SEQPACKET socket and, once the socket closes (the
// program ended in any way), kills every group that is still registered. When the program tracks
// its descendants, the watchdog also notes, every tick, the sessions of everything below the
// program that is not in the program's own session (the program's window helpers are); at the end
// it kills whatever is in those sessions, and what descends from that, by then re-parented away.
// A walk reads a file per thread of the program and of each descendant: while the sessions stay
// as they were, the ticks grow longer (up to kWatchRestMs), and shrink again on any change or
// newly registered group. A long rest tick keeps a program at rest quiet; what left its session
// since the last walk still carries the owner mark, by which the end finds it. At the rest tick a
// walk is made only when the machine has made a process or thread since the last one (a new
// session nearly always comes with one: a daemon forks before it leaves), and at least every
// kWatchQuietTicks ticks all the same.

constexpr int kMaxGroups = 4096;
constexpr int kMaxSessions = 4096;
constexpr int kMaxProcs = 16384;
constexpr int kWatchTickMs = 200;
constexpr int kWatchRestMs = 3200;
constexpr int kWatchQuietTicks = 8;
std::atomic<bool> g_watchdog_started{false};
bool g_track_descendants = false;  // set before the watchdog is forked

// A group or session by its id and the start time of its leader (0: the leader had already
// ended when it was noted). The id alone names a stranger once the number is reused.
struct Noted {
  pid_t id;
  unsigned long long start;
};
Noted g_groups[kMaxGroups];
Noted g_sessions[kMaxSessions];
Noted g_next_sessions[kMaxSessions];

// What the program tells the watchdog: a group to end with it (id > 0) or no longer (id < 0).
struct WatchMessage {
  std::int32_t id;
  std::uint32_t unused;
  std::uint64_t start;
};

StatRow g_rows[kMaxProcs];
pid_t g_walk[kMaxProcs];
struct Marked {
  pid_t pid;
  unsigned long long start;
};
Marked g_marked[kMaxProcs];

bool holds(const Noted* set, int count, pid_t id) {
  for (int i = 0; i < count; ++i)
    if (set[i].id == id) return true;
  return false;
}

// True while a noted group or session is still the one noted. Its id stays taken (no new process
// gets it) while anything in it lives, so with the leader gone what holds the id is the old
// group; a leader with another start time is a stranger that got the number later.
bool still_ours(const Noted& n) {
  StatRow leader{};
  if (!read_stat_row(n.id, leader)) return true;
  return n.start != 0 && leader.start == n.start;
}

char g_owner_mark[96];  // "VORNIX_OWNER=<pid>-<start>", set in the watchdog
char g_environ[65536];

void make_owner_mark(char* out, pid_t program, unsigned long long start) {
  put_number(put_text(put_number(put_text(out, kOwnerMarkName), program), "-"), static_cast<long long>(start));
}

// True when the environment `pid` started with holds the program's mark as one whole entry.
bool carries_owner_mark(pid_t pid) {
  char path[64];
  put_text(put_number(put_text(path, "/proc/"), pid), "/environ");
  const ssize_t n = read_small(path, g_environ, sizeof g_environ);
  if (n <= 0) return false;
  std::size_t mark_len = 0;
  while (g_owner_mark[mark_len]) ++mark_len;
  for (ssize_t at = 0; at + static_cast<ssize_t>(mark_len) <= n;) {
    bool same = true;
    for (std::size_t k = 0; k < mark_len && same; ++k)
      same = g_environ[at + static_cast<ssize_t>(k)] == g_owner_mark[k];
    if (same && (at + static_cast<ssize_t>(mark_len) == n || g_environ[at + static_cast<ssize_t>(mark_len)] == '\0'))
      return true;
    while (at < n && g_environ[at] != '\0') ++at;  // on to the next entry
    ++at;
  }
  return false;
}

// Keeps only the entries of `set` that are still ours; returns their count.
int keep_ours(Noted* set, int count) {
  int kept = 0;
  for (int i = 0; i < count; ++i)
    if (still_ours(set[i])) set[kept++] = set[i];
  return kept;
}

// The sessions of everything below the program but outside its own session, as of now, into
// g_next_sessions.
int note_sessions(pid_t program, pid_t program_sid) {
  int walked = 0, sessions = 0;
  each_child(program, [&](pid_t c) {
    StatRow row{};
    if (walked < kMaxProcs && read_stat_row(c, row) && row.sid != program_sid) g_walk[walked++] = c;
  });
  for (int i = 0; i < walked; ++i) {
    StatRow row{};
    if (!read_stat_row(g_walk[i], row)) continue;
    if (row.sid > 0 && !holds(g_next_sessions, sessions, row.sid) && sessions < kMaxSessions)
      g_next_sessions[sessions++] = {row.sid, start_of(row.sid)};
    each_child(g_walk[i], [&](pid_t c) {
      if (walked < kMaxProcs) g_walk[walked++] = c;
    });
  }
  return sessions;
}

// The number the kernel gave the process or thread it made last (the fifth field of
// /proc/loadavg), 0 when it cannot be read.
long long newest_task() {
  char buf[256];
  if (read_small("/proc/loadavg", buf, sizeof buf) <= 0) return 0;
  const char* at = buf;
  for (int field = 0; field < 4; ++field) {
    while (*at && *at != ' ') ++at;
    while (*at == ' ') ++at;
  }
  long long v = 0;
  return take_number(at, v) ? v : 0;
}

// True when the walk just noted found the same sessions as the last one kept.
bool same_sessions(int noted, int sessions) {
  if (noted != sessions) return false;
  for (int i = 0; i < noted; ++i) {
    bool found = false;
    for (int k = 0; k < sessions && !found; ++k)
      found = g_sessions[k].id == g_next_sessions[i].id && g_sessions[k].start == g_next_sessions[i].start;
    if (!found) return false;
  }
  return true;
}

void commit_sessions(int noted, int& sessions) {
  for (int i = 0; i < noted; ++i) g_sessions[i] = g_next_sessions[i];
  sessions = noted;
}

// After the program's end: stops, then kills, every process started since the program started
// that is in one of its sessions or groups, or descends from one that is. Groups and sessions
// whose number a stranger has taken since are left out.
void end_noted(int sessions, int groups, unsigned long long program_start) {
  const pid_t self = ::getpid();
  sessions = keep_ours(g_sessions, sessions);
  groups = keep_ours(g_groups, groups);
  int marked = 0;
  for (int round = 0; round < 16; ++round) {
    int rows = 0;
    each_numeric_entry("/proc", [&](pid_t pid) {
      if (rows < kMaxProcs && pid != self && read_stat_row(pid, g_rows[rows]) && g_rows[rows].start >= program_start)
        ++rows;
    });
    bool grew = false;
    bool changed = true;
    while (changed) {
      changed = false;
      for (int i = 0; i < rows; ++i) {
        const StatRow& r = g_rows[i];
        bool known = false;
        for (int m = 0; m < marked && !known; ++m) known = g_marked[m].pid == r.pid && g_marked[m].start == r.start;
        if (known) continue;
        bool ours = holds(g_sessions, sessions, r.sid) || holds(g_groups, groups, r.pgid);
        if (!ours && g_owner_mark[0]) ours = carries_owner_mark(r.pid);
        for (int m = 0; m < marked && !ours; ++m) ours = g_marked[m].pid == r.ppid;
        if (!ours || marked >= kMaxProcs) continue;
        g_marked[marked++] = {r.pid, r.start};
        ::kill(r.pid, SIGSTOP);
        grew = changed = true;
      }
    }
    if (!grew) break;
  }
  for (int m = 0; m < marked; ++m) ::kill(g_marked[m].pid, SIGKILL);
}

[[noreturn]] void watchdog_main(int fd) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::sigaction(sig, &ign, nullptr);
  // Hold nothing else of the program's: a pipe end kept open here would keep its reader waiting.
  if (fd > 0) ::close_range(0, static_cast<unsigned>(fd) - 1, 0);
  ::close_range(static_cast<unsigned>(fd) + 1, ~0U, 0);
  const pid_t program = ::getppid();
  const pid_t program_sid = ::getsid(0);
  StatRow program_row{};
  const bool track = g_track_descendants && read_stat_row(program, program_row);
  if (track) make_owner_mark(g_owner_mark, program, program_row.start);
  int count = 0;
  int sessions = 0;
  int tick_ms = kWatchTickMs;
  long long walked_after = 0;  // newest_task() before the last whole walk
  int quiet_ticks = 0;
  while (true) {
    if (track) {
      pollfd p{fd, POLLIN, 0};
      int ready = ::poll(&p, 1, tick_ms);
      if (ready == 0 || (ready < 0 && errno == EINTR)) {
        const long long newest = newest_task();
        if (tick_ms == kWatchRestMs && newest != 0 && newest == walked_after && ++quiet_ticks < kWatchQuietTicks)
          continue;
        quiet_ticks = 0;
        // A walk made while the program was dying sees its children already moved away: keep the
        // sessions of the last whole walk then (the socket closes before children are moved).
        const int noted = note_sessions(program, program_sid);
        pollfd after{fd, POLLIN, 0};
        if (::poll(&after, 1, 0) == 0) {
          tick_ms =
              same_sessions(noted, sessions) ? (tick_ms * 2 < kWatchRestMs ? tick_ms * 2 : kWatchRestMs) : kWatchTickMs;
          commit_sessions(noted, sessions);
          walked_after = newest;
        }
        continue;
      }
    }
    WatchMessage msg{};
    ssize_t n = ::recv(fd, &msg, sizeof msg, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (n != sizeof msg) continue;
    // Either way, what the group leaves behind shows in the sessions soon.
    tick_ms = kWatchTickMs;
    if (msg.id > 0) {
      if (count < kMaxGroups) g_groups[count++] = {msg.id, msg.start};
    } else {
      for (int i = 0; i < count; ++i) {
        if (g_groups[i].id == -msg.id) {
          g_groups[i] = g_groups[--count];
          break;
        }
      }
    }
  }
  if (track) end_noted(sessions, count, program_row.start);
  for (int i = 0; i < count; ++i)
    if (still_ours(g_groups[i])) ::kill(-g_groups[i].id, SIGKILL);
  ::_exit(0);
}

class Watchdog {
 public:
  static Watchdog& get() {
    static Watchdog w;
    return w;
  }
  bool send(std::int32_t id, std::uint64_t start = 0) {
    if (fd_ < 0) return false;
    const WatchMessage msg{id, 0, start};
    std::lock_guard lock(mutex_);
    return ::send(fd_, &msg, sizeof msg, MSG_NOSIGNAL) == sizeof msg;
  }
  bool running() const { return fd_ >= 0; }

 private:
  Watchdog() {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return;
    pid_t pid = ::fork();
    if (pid == 0) watchdog_main(sv[1]);
    ::close(sv[1]);
    if (pid < 0) {
      ::close(sv[0]);
      return;
    }
    fd_ = sv[0];
    g_watchdog_started = true;
  }
  int fd_ = -1;
  std::mutex mutex_;
};

}  // namespace

void start_exit_watchdog() { Watchdog::get(); }

void track_descendants() { g_track_descendants = true; }

bool tracks_descendants() { return g_track_descendants; }

std::string owner_mark_entry() {
  if (!g_track_descendants) return {};
  char text[96];
  make_owner_mark(text, ::getpid(), start_of(::getpid()));
  return text;
}

bool kill_on_exit_job(pid_t pid) {
  if (pid <= 1) return false;
  auto& wd = Watchdog::get();
  // The start time tells the watchdog whether the group's leader is still this child.
  const unsigned long long start = start_of(pid);
  return wd.running() && start != 0 && wd.send(static_cast<std::int32_t>(pid), start);
}

void forget_on_exit_job(pid_t pid) {
  if (pid > 1 && g_watchdog_started.load()) Watchdog::get().send(-static_cast<std::int32_t>(pid));
}

}  // namespace vornix::platform
