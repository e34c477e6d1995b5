#pragma once
// What the files that start, wait for and end children share; for src/platform/ only.
#include <sys/types.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/process.hpp"

namespace vornix::platform {

std::string errno_message(int err);

// The exit code of a wait status, or 128+signal when killed by a signal.
int decode_status(int st);

void close_fd(int& fd);

int pidfd_open(pid_t pid);

// The program to exec: a name without '/' is looked up on `path_var` (the child's PATH).
Result<std::string> resolve_program(const std::string& name, const char* path_var, const std::string& cwd);

// What the child reports through its close-on-exec pipe when it cannot exec.
struct ChildFailure {
  int stage;  // 1 chdir, 2 exec, 3 setting up
  int err;
};

// In a forked child: reports errno and the stage through `fd`, then ends with 127.
[[noreturn]] void child_fail(int fd, int stage);

// In a forked child: no signal blocked, SIGPIPE back to its default (the program ignores it).
void child_signals();

// Stops, with SIGSTOP, the processes `roots` picks from the process table and everything below
// them, round after round until a round finds no new one (a running process may start more);
// returns them all. Never the program itself.
std::set<pid_t> stop_trees(const std::function<std::vector<pid_t>(const std::vector<ProcEntry>&)>& roots);

// Moves an fd that sits on 0..2 out of the way so that the dup2 calls do not clobber it.
int lift(int fd);

}  // namespace vornix::platform
