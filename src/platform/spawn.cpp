/*
 * Starts a program in a session of its own and returns a Child holding its pid and the parent's
 * pipe ends. Arguments, environment and program path are made ready before the fork, so the child
 * only has to rearrange descriptors and exec. A close-on-exec report pipe tells the parent how
 * that went: a setup step that fails sends a ChildFailure, while a successful exec closes the pipe
 * and the read ends empty. The call therefore blocks until the child has either reached exec or
 * given up.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/exit_watchdog.hpp"
#include "platform/process_parts.hpp"

extern char** environ;

namespace vornix::platform {

Result<Child> spawn(const SpawnOptions& o) {
  if (o.argv.empty()) return fail("cannot start a program: no program given");

  std::vector<std::string> env_strings;
  std::vector<char*> envp;
  char** env_ptr = environ;
  // A child to end with the program carries its mark, first (see carries_owner_mark).
  const std::string mark = o.kill_on_exit ? owner_mark_entry() : std::string();
  if (o.env || !mark.empty()) {
    if (!mark.empty()) env_strings.push_back(mark);
    // Drops entries that begin with the mark's name, so a mark inherited or passed in by the
    // caller never ends up in the block built here beside the child's own.
    auto add = [&](std::string entry) {
      if (!entry.starts_with(kOwnerMarkName)) env_strings.push_back(std::move(entry));
    };
    if (o.env) {
      for (const auto& [k, v] : *o.env) add(k + "=" + v);
    } else {
      for (char** e = environ; e != nullptr && *e != nullptr; ++e) add(*e);
    }
    // Pointers are taken only once the vector is complete: a later push_back could move the
    // strings and leave envp dangling.
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    env_ptr = envp.data();
  }
  // The program is looked up on the PATH of the environment block the child gets (the first
  // PATH, the one the child's getenv sees), not on any setting of this program.
  const char* path_var = nullptr;
  // With "PATH=/usr/bin" the pointer lands on "/usr/bin". Without a PATH entry it stays null.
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
    // Saved first, since the closes in cleanup may overwrite errno.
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
  // Merged stderr follows stdout: onto its pipe when there is one, otherwise to whatever child_out
  // is, /dev/null or -1. A separate stderr pipe counts only without merging.
  int child_err = null_out;
  if (o.merge_stderr && o.pipe_stdout) child_err = out[1];
  else if (o.pipe_stderr && !o.merge_stderr) child_err = err[1];
  else if (o.merge_stderr) child_err = child_out;

  if (o.kill_on_exit) start_exit_watchdog();  // start it before this fork, not inside another
  rlimit lim{};
  // Bounds the fallback loop in the child: a soft limit of 1024 gives 1024, larger ones are capped
  // at 1048576, and an unlimited or unreadable one gives 65536.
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
    // All three sources pass through lift before the first dup2, because a pipe end that itself
    // sits at 0, 1 or 2 could be overwritten before its turn.
    const int fds[3] = {lift(child_in), lift(child_out), lift(child_err)};
    for (int target = 0; target < 3; ++target) {
      if (fds[target] >= 0 && ::dup2(fds[target], target) < 0) child_fail(rep, 3);
    }
    // Nothing else of the program's reaches the child.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
      // Used when close_range fails. Both ways mark descriptors instead of closing them, so the
      // report pipe still works if execve fails.
      for (int fd = 3; fd < max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::execve(prog, argv.data(), env_ptr);
    // Reached only when execve has failed, as it does not return on success.
    child_fail(rep, 2);
  }

  // Parent.
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(err[1]);
  close_fd(null_in);
  close_fd(null_out);
  // Must come before the read below: the parent's own write end would keep the pipe from ever
  // reaching its end.
  close_fd(report[1]);
  ChildFailure failure{};
  ssize_t n;
  do n = ::read(report[0], &failure, sizeof failure);
  while (n < 0 && errno == EINTR);
  close_fd(report[0]);
  if (n == sizeof failure) {
    int st;
    // The failed child is reaped here, since no Child is returned that could do it later.
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    cleanup();
    std::string what = failure.stage == 1 ? "cannot enter folder " + o.cwd + ": " : "";
    return fail("cannot start " + o.argv[0] + ": " + what + errno_message(failure.err));
  }

  Child child;
  child.pid_ = pid;
  // The exchange leaves -1 behind, so the descriptor has one owner, the Child.
  child.in_ = std::exchange(in[1], -1);
  child.out_ = std::exchange(out[0], -1);
  child.err_ = std::exchange(err[0], -1);
  if (o.kill_on_exit) child.watched_ = kill_on_exit_job(pid);
  return child;
}

}  // namespace vornix::platform
