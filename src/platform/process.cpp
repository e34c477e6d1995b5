#include "platform/process.hpp"

#include "base/unique_fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

extern char** environ;

namespace vornix::platform {

namespace {

std::string errno_message(int err) { return std::generic_category().message(err); }

int decode_status(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program to exec: a name without '/' is looked up on `path_var` (the child's PATH).
Result<std::string> resolve_program(const std::string& name, const char* path_var, const std::string& cwd) {
  if (name.empty()) return fail("cannot start a program: no program given");
  if (name.find('/') != std::string::npos) return name;
  std::string_view dirs = path_var ? path_var : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    // Relative entries are relative to the folder the child starts in.
    if (candidate.is_relative() && !cwd.empty()) candidate = std::filesystem::path(cwd) / candidate;
    std::error_code ec;
    if (candidate.is_relative()) candidate = std::filesystem::absolute(candidate, ec);
    if (!ec && is_executable_file(candidate.string())) return candidate.string();
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return fail("cannot start " + name + ": program not found");
}

// What the child reports through its close-on-exec pipe when it cannot exec.
struct ChildFailure {
  int stage;  // 1 chdir, 2 exec, 3 setting up
  int err;
};

[[noreturn]] void child_fail(int fd, int stage) {
  ChildFailure f{stage, errno};
  ssize_t n = ::write(fd, &f, sizeof f);
  (void)n;
  ::_exit(127);
}

// In a forked child: no signal blocked, SIGPIPE back to its default (the program ignores it).
void child_signals() {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);
}

// Moves an fd that sits on 0..2 out of the way so that the dup2 calls do not clobber it.
int lift(int fd) { return fd >= 0 && fd < 3 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : fd; }

// ---- kill-on-exit watchdog ----
//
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
// The pause between looks for ended children of the program while it has none to wait for.
constexpr unsigned kReapRestSeconds = 8;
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

struct StatRow {
  pid_t pid, ppid, pgid, sid;
  unsigned long long start;  // clock ticks after boot
  char state;
};
StatRow g_rows[kMaxProcs];
pid_t g_walk[kMaxProcs];
struct Marked {
  pid_t pid;
  unsigned long long start;
};
Marked g_marked[kMaxProcs];

// Text building and parsing without the C library's allocating or locale-aware helpers.
char* put_text(char* at, const char* text) {
  while (*text) *at++ = *text++;
  *at = '\0';
  return at;
}

char* put_number(char* at, long long v) {
  char digits[24];
  int n = 0;
  if (v < 0) {
    *at++ = '-';
    v = -v;
  }
  do digits[n++] = static_cast<char>('0' + v % 10);
  while ((v /= 10) > 0);
  while (n > 0) *at++ = digits[--n];
  *at = '\0';
  return at;
}

const char* take_number(const char* at, long long& v) {
  while (*at == ' ') ++at;
  bool negative = *at == '-';
  if (negative) ++at;
  if (*at < '0' || *at > '9') return nullptr;
  v = 0;
  while (*at >= '0' && *at <= '9') v = v * 10 + (*at++ - '0');
  if (negative) v = -v;
  return at;
}

ssize_t read_small(const char* path, char* buf, std::size_t size) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  ssize_t n = ::read(fd, buf, size - 1);
  ::close(fd);
  if (n >= 0) buf[n] = '\0';
  return n;
}

bool read_stat_row(pid_t pid, StatRow& row) {
  char path[64];
  put_text(put_number(put_text(path, "/proc/"), pid), "/stat");
  char buf[1024];
  if (read_small(path, buf, sizeof buf) <= 0) return false;
  const char* rp = nullptr;
  for (const char* c = buf; *c; ++c)
    if (*c == ')') rp = c;
  if (!rp || rp[1] != ' ' || !rp[2]) return false;
  row.pid = pid;
  row.state = rp[2];
  const char* at = rp + 3;
  long long fields[19];
  for (long long& f : fields) {
    at = take_number(at, f);
    if (!at) return false;
  }
  row.ppid = static_cast<pid_t>(fields[0]);
  row.pgid = static_cast<pid_t>(fields[1]);
  row.sid = static_cast<pid_t>(fields[2]);
  row.start = static_cast<unsigned long long>(fields[18]);
  return true;
}

// Calls f(number) for every numeric entry of a /proc folder.
template <class F>
void each_numeric_entry(const char* folder, F&& f) {
  int dir = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(8) char buf[16384];
  while (true) {
    long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long off = 0; off < n;) {
      auto* d = reinterpret_cast<struct dirent64*>(buf + off);
      off += d->d_reclen;
      long long v = 0;
      const char* end = take_number(d->d_name, v);
      if (end && *end == '\0' && v > 0) f(static_cast<pid_t>(v));
    }
  }
  ::close(dir);
}

// Calls f(child) for every child of every thread of `pid`.
template <class F>
void each_child(pid_t pid, F&& f) {
  char folder[64];
  put_text(put_number(put_text(folder, "/proc/"), pid), "/task");
  each_numeric_entry(folder, [&](pid_t tid) {
    char path[96];
    put_text(put_number(put_text(put_text(path, folder), "/"), tid), "/children");
    char buf[8192];
    if (read_small(path, buf, sizeof buf) <= 0) return;
    const char* at = buf;
    long long v = 0;
    while ((at = take_number(at, v)) != nullptr) f(static_cast<pid_t>(v));
  });
}

bool holds(const Noted* set, int count, pid_t id) {
  for (int i = 0; i < count; ++i)
    if (set[i].id == id) return true;
  return false;
}

// The start time of the process `pid`, 0 when there is none.
unsigned long long start_of(pid_t pid) {
  StatRow row{};
  return read_stat_row(pid, row) ? row.start : 0;
}

// True while a noted group or session is still the one noted. Its id stays taken (no new process
// gets it) while anything in it lives, so with the leader gone what holds the id is the old
// group; a leader with another start time is a stranger that got the number later.
bool still_ours(const Noted& n) {
  StatRow leader{};
  if (!read_stat_row(n.id, leader)) return true;
  return n.start != 0 && leader.start == n.start;
}

// Every child the program starts to end with it carries, first in its environment, the
// program's mark (its pid and start time). What descends from it keeps the mark in its
// environment whichever session it moves to and whoever adopts it, so a daemon that changes
// session faster than the watchdog walks is still found at the end.
constexpr char kOwnerMarkName[] = "VORNIX_OWNER=";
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
    for (std::size_t k = 0; k < mark_len && same; ++k) same = g_environ[at + static_cast<ssize_t>(k)] == g_owner_mark[k];
    if (same && (at + static_cast<ssize_t>(mark_len) == n || g_environ[at + static_cast<ssize_t>(mark_len)] == '\0')) return true;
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
      if (rows < kMaxProcs && pid != self && read_stat_row(pid, g_rows[rows]) && g_rows[rows].start >= program_start) ++rows;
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
          tick_ms = same_sessions(noted, sessions) ? (tick_ms * 2 < kWatchRestMs ? tick_ms * 2 : kWatchRestMs) : kWatchTickMs;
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

// ---- /proc ----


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

// ---- Child ----

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      in_(std::exchange(o.in_, -1)),
      out_(std::exchange(o.out_, -1)),
      err_(std::exchange(o.err_, -1)),
      watched_(std::exchange(o.watched_, false)),
      status_(std::exchange(o.status_, std::nullopt)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
    pid_ = std::exchange(o.pid_, -1);
    in_ = std::exchange(o.in_, -1);
    out_ = std::exchange(o.out_, -1);
    err_ = std::exchange(o.err_, -1);
    watched_ = std::exchange(o.watched_, false);
    status_ = std::exchange(o.status_, std::nullopt);
  }
  return *this;
}

Child::~Child() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
}

void Child::close_stdin() { close_fd(in_); }

int Child::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return -1;
  int st = 0;
  pid_t r;
  do r = ::waitpid(pid_, &st, 0);
  while (r < 0 && errno == EINTR);
  status_ = r == pid_ ? decode_status(st) : -1;
  ended();
  return *status_;
}

void Child::ended() {
  // The group's number is free for any process now: the watchdog must not end it any more.
  if (std::exchange(watched_, false)) forget_on_exit_job(pid_);
}

std::optional<int> Child::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return -1;
  int st = 0;
  pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == 0) return std::nullopt;
  if (r < 0 && errno == EINTR) return std::nullopt;
  status_ = r == pid_ ? decode_status(st) : -1;
  ended();
  return status_;
}

std::optional<int> Child::wait_for(std::chrono::milliseconds limit) {
  if (auto s = try_wait()) return s;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int pfd = pidfd_open(pid_);
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (pfd >= 0) {
      pollfd p{pfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
    if (auto s = try_wait()) {
      if (pfd >= 0) ::close(pfd);
      return s;
    }
  }
  if (pfd >= 0) ::close(pfd);
  return try_wait();
}

// ---- spawn ----

Result<Child> spawn(const SpawnOptions& o) {
  if (o.argv.empty()) return fail("cannot start a program: no program given");

  std::vector<std::string> env_strings;
  std::vector<char*> envp;
  char** env_ptr = environ;
  // A child to end with the program carries its mark, first (see carries_owner_mark).
  std::string mark;
  if (o.kill_on_exit && g_track_descendants) {
    char text[96];
    make_owner_mark(text, ::getpid(), start_of(::getpid()));
    mark = text;
  }
  if (o.env || !mark.empty()) {
    if (!mark.empty()) env_strings.push_back(mark);
    auto add = [&](std::string entry) {
      if (!entry.starts_with(kOwnerMarkName)) env_strings.push_back(std::move(entry));
    };
    if (o.env) {
      for (const auto& [k, v] : *o.env) add(k + "=" + v);
    } else {
      for (char** e = environ; e != nullptr && *e != nullptr; ++e) add(*e);
    }
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    env_ptr = envp.data();
  }
  // The program is looked up on the PATH of the environment block the child gets (the first
  // PATH, the one the child's getenv sees), not on any setting of this program.
  const char* path_var = nullptr;
  for (char** e = env_ptr; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "PATH=", 5) == 0) {
      path_var = *e + 5;
      break;
    }
  }

  auto program = resolve_program(o.argv[0], path_var, o.cwd);
  if (!program) return fail(program.error());
  std::vector<std::string> args = o.argv;
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Parent ends and child ends of every stream.
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
  int null_in = -1, null_out = -1;
  auto cleanup = [&] {
    for (int* p : {in, out, err, report}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
    close_fd(null_in);
    close_fd(null_out);
  };
  auto os_fail = [&](const char* what) {
    int e = errno;
    cleanup();
    return fail("cannot start " + o.argv[0] + ": " + what + ": " + errno_message(e));
  };
  if (o.pipe_stdin ? ::pipe2(in, O_CLOEXEC) != 0
                   : (null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) < 0)
    return os_fail("stdin");
  if (o.pipe_stdout && ::pipe2(out, O_CLOEXEC) != 0) return os_fail("stdout");
  if (o.pipe_stderr && !o.merge_stderr && ::pipe2(err, O_CLOEXEC) != 0) return os_fail("stderr");
  if (o.null_output && (!o.pipe_stdout || !o.pipe_stderr) &&
      (null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC)) < 0)
    return os_fail("/dev/null");
  if (::pipe2(report, O_CLOEXEC) != 0) return os_fail("pipe");

  // The child's standard streams: -1 leaves the program's own.
  const int child_in = o.pipe_stdin ? in[0] : null_in;
  const int child_out = o.pipe_stdout ? out[1] : null_out;
  int child_err = null_out;
  if (o.merge_stderr && o.pipe_stdout) child_err = out[1];
  else if (o.pipe_stderr && !o.merge_stderr) child_err = err[1];
  else if (o.merge_stderr) child_err = child_out;

  if (o.kill_on_exit) Watchdog::get();  // start it before this fork, not inside another
  rlimit lim{};
  const int max_fd = ::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY
                         ? static_cast<int>(std::min<rlim_t>(lim.rlim_cur, 1 << 20))
                         : 65536;
  const char* cwd = o.cwd.empty() ? nullptr : o.cwd.c_str();
  const char* prog = program->c_str();

  pid_t pid = fork_own_child();
  if (pid < 0) return os_fail("fork");
  if (pid == 0) {
    // Child: async-signal-safe calls only until exec.
    const int rep = report[1];
    child_signals();
    if (::setsid() < 0) child_fail(rep, 3);
    if (cwd && ::chdir(cwd) != 0) child_fail(rep, 1);
    const int fds[3] = {lift(child_in), lift(child_out), lift(child_err)};
    for (int target = 0; target < 3; ++target) {
      if (fds[target] >= 0 && ::dup2(fds[target], target) < 0) child_fail(rep, 3);
    }
    // Nothing else of the program's reaches the child.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      for (int fd = 3; fd < max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::execve(prog, argv.data(), env_ptr);
    child_fail(rep, 2);
  }

  // Parent.
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  close_fd(null_in);
  close_fd(null_out);
  close_fd(report[1]);
  ChildFailure failure{};
  ssize_t n;
  do n = ::read(report[0], &failure, sizeof failure);
  while (n < 0 && errno == EINTR);
  close_fd(report[0]);
  if (n == sizeof failure) {
    int st;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    cleanup();
    std::string what = failure.stage == 1 ? "cannot enter folder " + o.cwd + ": " : "";
    return fail("cannot start " + o.argv[0] + ": " + what + errno_message(failure.err));
  }

  Child child;
  child.pid_ = pid;
  child.in_ = std::exchange(in[1], -1);
  child.out_ = std::exchange(out[0], -1);
  child.err_ = std::exchange(err[0], -1);
  if (o.kill_on_exit) child.watched_ = kill_on_exit_job(pid);
  return child;
}

// ---- run_capture ----

Result<RunOutput> run_capture(SpawnOptions options, std::chrono::milliseconds timeout, std::size_t max_bytes) {
  options.pipe_stdout = true;
  options.pipe_stderr = !options.merge_stderr;
  auto started = spawn(options);
  if (!started) return fail(started.error());
  Child& child = *started;
  child.close_stdin();

  RunOutput result;
  struct Stream {
    int fd;
    std::string* sink;
  };
  std::vector<Stream> streams;
  streams.push_back({child.stdout_fd(), &result.out});
  if (child.stderr_fd() >= 0) streams.push_back({child.stderr_fd(), &result.err});
  for (auto& s : streams) ::fcntl(s.fd, F_SETFL, ::fcntl(s.fd, F_GETFL) | O_NONBLOCK);

  // Reads what is there; false once the stream has ended.
  auto drain = [&](Stream& s) {
    char buf[65536];
    while (true) {
      ssize_t n = ::read(s.fd, buf, sizeof buf);
      if (n > 0) {
        std::size_t room = max_bytes > s.sink->size() ? max_bytes - s.sink->size() : 0;
        s.sink->append(buf, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return true;
      return false;
    }
  };

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  UniqueFd pidfd(pidfd_open(child.pid()));
  std::vector<bool> open(streams.size(), true);
  while (true) {
    if (child.try_wait()) {
      // Whatever the child wrote is in the pipes now; a background grandchild that keeps them
      // open must not hold the caller until the time limit.
      for (std::size_t i = 0; i < streams.size(); ++i)
        if (open[i]) open[i] = drain(streams[i]);
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill_process_tree(static_cast<std::uint32_t>(child.pid()));
      break;
    }
    std::vector<pollfd> fds;
    for (std::size_t i = 0; i < streams.size(); ++i)
      if (open[i]) fds.push_back({streams[i].fd, POLLIN, 0});
    if (pidfd) fds.push_back({pidfd.get(), POLLIN, 0});
    const int tick = static_cast<int>(std::min<long long>(left.count(), pidfd ? 200 : 20));
    ::poll(fds.data(), fds.size(), tick);
    for (std::size_t i = 0; i < streams.size(); ++i)
      if (open[i]) open[i] = drain(streams[i]);
  }
  result.exit_code = child.wait();
  return result;
}

// ---- kill_process_tree ----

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
  if (g_watchdog_started.load()) Watchdog::get().send(-pid);

  // Return once they are gone (or zombies waiting for their parent), as callers reuse their ports
  // and folders right after.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (pid_t p : found) {
    while (process_alive(p) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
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

void ignore_sigpipe() {
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ign, nullptr);
}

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
    g_track_descendants = true;
    Watchdog::get();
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
  if (!g_track_descendants) {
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
  g_fork_mutex.lock_shared();
  const pid_t pid = ::fork();
  if (pid == 0) return 0;  // the child leaves the lock as it is: it only execs
  if (pid > 0) {
    auto row = stat_row(pid);
    std::lock_guard lock(g_own_mutex);
    g_left_children[pid] = row ? row->start : 0;
  }
  g_fork_mutex.unlock_shared();
  return pid;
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
  if (::poll(&p, 1, static_cast<int>(limit.count())) > 0 && ::read(report[0], &code, sizeof code) != sizeof code) code = -1;
  ::close(report[0]);
  return code;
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
