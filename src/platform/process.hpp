#pragma once
// Child processes. Every child runs in its own process group (setsid), with stdin /dev/null
// unless a pipe is asked for, and is never shown a console. Written by concept: spawn.cpp (starting),
// child.cpp (waiting), run_capture.cpp, process_tree.cpp (tree kill, the process table),
// exit_watchdog.cpp (what ends with the program however it ends) and descendants.cpp (the
// program's descendants, the orphans it adopts, and programs started apart from them).
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "platform/env_pairs.hpp"

namespace vornix::platform {

struct SpawnOptions {
  std::vector<std::string> argv;            // argv[0] is looked up on PATH of `env` when it has no '/'
  std::optional<EnvPairs> env;              // none: the program's own environment
  std::string cwd;                          // empty: the program's current folder
  bool pipe_stdin = false;                  // else /dev/null
  bool pipe_stdout = false;                 // else inherited (or /dev/null when null_output)
  bool pipe_stderr = false;
  bool merge_stderr = false;                // stderr into the stdout pipe
  bool null_output = false;                 // unpiped stdout/stderr go to /dev/null
  bool kill_on_exit = false;                // end this child (its group) when the program ends
};

// A started child. Pipe ends are owned here and closed by the destructor. The destructor does not
// kill or wait: call wait() or kill_process_tree().
class Child {
 public:
  Child() = default;
  Child(Child&&) noexcept;
  Child& operator=(Child&&) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }
  void close_stdin();

  // Blocks until the child ends; the exit code, or 128+signal when killed by a signal.
  int wait();
  // Non-blocking: the exit code when ended.
  std::optional<int> try_wait();
  // Waits at most `limit`; none when still running.
  std::optional<int> wait_for(std::chrono::milliseconds limit);

 private:
  friend Result<Child> spawn(const SpawnOptions&);
  void ended();
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool watched_ = false;  // registered with the kill-on-exit watchdog
  std::optional<int> status_;
};

Result<Child> spawn(const SpawnOptions& options);

// Runs a child to its end and gathers its output (stdout and stderr each cut at max_bytes).
struct RunOutput {
  int exit_code = -1;
  std::string out;
  std::string err;
  bool timed_out = false;
};
Result<RunOutput> run_capture(SpawnOptions options, std::chrono::milliseconds timeout,
                              std::size_t max_bytes = 4 << 20);

// One row of the system's process table (from /proc).
struct ProcEntry {
  pid_t pid, ppid, pgid, sid;
};
std::vector<ProcEntry> scan_processes();

// Ends a process, its process group and every descendant found under /proc (also those that
// left the group with setsid). Returns when they were signalled; never fails, and a process that
// has already ended is no error.
void kill_process_tree(std::uint32_t pid);

// Marks a child's process group to be ended when the program ends, however it ends (also by
// SIGKILL): a small watchdog process, started on first use, holds one end of a socket pair and
// kills every registered group once the program's end closes it, unless the group's number has
// gone to a process other than the child (start times differ). Call while the child is unreaped. Returns false when the
// watchdog cannot be started; the child then keeps running after the program.
bool kill_on_exit_job(pid_t pid);

// Takes a group off the watchdog's list: for its leader's end (when the number may go to any
// process); what the group leaves running is still found through its session.
void forget_on_exit_job(pid_t pid);

// Makes every process the program starts, directly or not, end with the program however it ends
// (also by SIGKILL), daemons that left their group and session included: the program becomes the
// subreaper of its descendants (their orphans stay below it, and it reaps them), and the watchdog
// notes the sessions below the program as they appear and ends everything in them once the
// program is gone. Processes in the program's own session (the window's helpers, applications it
// opened for the student) are left alone. Call once at start-up.
void end_descendants_with_program();

// Ends, at once, every descendant of the program outside its own session, with whatever descends
// from it: for the program's last moment, when nothing it started may outlive it.
void end_descendants();

// Starts a program for the student (an opener handing a link to its application), apart from
// everything the program ends with it: the keeper (open-keeper, a small program of its own) runs
// in the program's own session and is the subreaper of whatever it starts and reaps it, so none of
// it ends with the program (also what moved to a session of its own) and none is left a zombie.
// No copy of the program and no thread of it stays for the application's lifetime; the keeper is
// reaped by the reaper of adopted orphans (end_descendants_with_program), else left to init.
// Returns the started program's exit code, -1 when it had not ended within `limit` (it is left
// running).
Result<int> start_detached(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// The keeper start_detached runs: open-keeper beside the running program unless set here.
void set_detached_keeper(std::filesystem::path program);

// fork() for those who start a child and reap it themselves: the child is noted so that the
// reaper of adopted orphans leaves it to them. In the child, only async-signal-safe calls follow.
pid_t fork_own_child();

// Ignores SIGPIPE for the whole process, so that writes to closed pipes and sockets fail with
// EPIPE instead of ending the program. Children get the default disposition back.
void ignore_sigpipe();

}  // namespace vornix::platform
