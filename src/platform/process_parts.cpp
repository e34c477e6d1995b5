/*
 * Holds the low-level steps shared by the code that starts children and waits for them.
 * child_signals and child_fail are for the forked side, so they keep to async-signal-safe calls.
 * ignore_sigpipe and child_signals belong together: an ignored signal stays ignored through exec,
 * so the second undoes what the first set.
 */
#include "platform/process_parts.hpp"

#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace vornix::platform {

namespace {

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::string errno_message(int err) { return std::generic_category().message(err); }

// Exit code 3 gives 3 and an end by SIGKILL (9) gives 137; a status that is neither, such as a
// stop, gives -1.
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

Result<std::string> resolve_program(const std::string& name, const char* path_var, const std::string& cwd) {
  if (name.empty()) return fail("cannot start a program: no program given");
  if (name.find('/') != std::string::npos) return name;
  std::string_view dirs = path_var ? path_var : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    // An empty entry, as in "/a::/b" or after a trailing colon, means the current folder by PATH
    // convention.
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

[[noreturn]] void child_fail(int fd, int stage) {
  // errno is copied here, before write can change it.
  ChildFailure f{stage, errno};
  ssize_t n = ::write(fd, &f, sizeof f);
  (void)n;
  ::_exit(127);
}

void child_signals() {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, nullptr);
}

// An fd of 1 comes back as a close-on-exec copy numbered 3 or higher, with the original still
// open; -1 passes through unchanged.
int lift(int fd) { return fd >= 0 && fd < 3 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : fd; }

void ignore_sigpipe() {
  struct sigaction ign {};
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ign, nullptr);
}

}  // namespace vornix::platform
