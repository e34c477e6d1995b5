#include "pty/pseudo_console.hpp"

#include "platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/files.hpp"
#include "base/pool.hpp"

namespace vornix::pty {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// A program name without a slash is looked up on the PATH of the environment it will run with.
std::string resolve_program(const ShellLaunch& launch) {
  if (launch.program.find('/') != std::string::npos) return launch.program;
  std::string path;
  for (const auto& [name, value] : launch.env)
    if (name == "PATH") path = value;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string dir = end > start ? path.substr(start, end - start) : std::string(".");
    std::string candidate = dir + "/" + launch.program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return launch.program;
}

// The child side of the fork: only async-signal-safe calls. A failure is written to the error
// pipe as an errno value and the child ends.
[[noreturn]] void run_child(int slave, int error_pipe, const char* program, char* const* argv, char* const* envp,
                            const char* cwd) {
  auto fail = [&](int err) {
    ssize_t ignored = ::write(error_pipe, &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  };
  // Signals the program itself ignores or blocks would otherwise stay so in the shell.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);

  if (::setsid() < 0) fail(errno);
  if (::ioctl(slave, TIOCSCTTY, 0) < 0) fail(errno);
  for (int target = 0; target < 3; ++target)
    if (::dup2(slave, target) < 0) fail(errno);
  if (slave > 2) ::close(slave);
  if (cwd[0] != '\0' && ::chdir(cwd) < 0) fail(errno);
  ::execve(program, argv, envp);
  fail(errno);
  ::_exit(127);
}

// Signals every process of the session `sid` (the shell leads it). Jobs the shell started in
// the background have groups of their own but stay in its session; one left running holds the
// terminal open, and its output would never end.
void signal_session(pid_t sid, int sig) {
  for (const auto& p : platform::scan_processes())
    if (p.sid == sid) ::kill(p.pid, sig);
}

}  // namespace

void ShellChild::signal_session_unless_reaped(int sig) {
  // The shell is reaped only after its terminal's output has ended, so while it is not, its pid
  // (the session's id) cannot have been given to another process.
  std::lock_guard lock(mutex_);
  if (reaped_) return;
  ::kill(-pid_, sig);
  signal_session(pid_, sig);
}

void ShellChild::terminate(std::shared_ptr<Clock> clock, std::chrono::milliseconds grace) {
  signal_session_unless_reaped(SIGHUP);
  spawn_thread([self = shared_from_this(), clock = std::move(clock), grace] {
    clock->sleep_for(grace);
    self->signal_session_unless_reaped(SIGKILL);
  });
}

int ShellChild::wait() {
  // Wait without reaping, then reap under the lock, so that terminate() never signals a pid
  // that the system may already have given to another process.
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (reaped_) return code_;
    }
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) == 0) break;
    if (errno == EINTR) continue;
    break;  // ECHILD: someone else reaped it; nothing left to wait for
  }
  std::lock_guard lock(mutex_);
  if (!reaped_) {
    int status = 0;
    pid_t got;
    do got = ::waitpid(pid_, &status, 0);
    while (got < 0 && errno == EINTR);
    reaped_ = true;
    if (got == pid_) code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return code_;
}

PtyReader::~PtyReader() {
  fd.reset();
  if (child) child->wait();
}

Result<std::size_t> PtyReader::read(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    return fail(errno_text(errno));
  }
}

Result<void> PtyWriter::write_all(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  if (int err = vornix::write_all(fd_.get(), bytes)) return fail(errno_text(err));
  return {};
}

// A pty has no user-space buffer: written bytes are with the terminal already.
Result<void> PtyWriter::flush() { return {}; }

Result<void> PtyMaster::resize(std::uint16_t rows, std::uint16_t cols) {
  winsize size{};
  size.ws_row = rows;
  size.ws_col = cols;
  if (::ioctl(fd_.get(), TIOCSWINSZ, &size) < 0) return fail(errno_text(errno));
  return {};
}

Result<PtyReader> PtyMaster::make_reader() const {
  int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail(errno_text(errno));
  PtyReader reader;
  reader.fd = UniqueFd(fd);
  return reader;
}

Result<std::shared_ptr<PtyWriter>> PtyMaster::take_writer() const {
  int fd = ::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return fail(errno_text(errno));
  return std::make_shared<PtyWriter>(UniqueFd(fd));
}

Result<PtyPair> open_pty(std::uint16_t rows, std::uint16_t cols) {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return fail(errno_text(errno));
  if (::grantpt(master.get()) < 0 || ::unlockpt(master.get()) < 0) return fail(errno_text(errno));
  UniqueFd slave(::ioctl(master.get(), TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave) {
    char name[128];
    if (::ptsname_r(master.get(), name, sizeof name) != 0) return fail(errno_text(errno));
    slave = UniqueFd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!slave) return fail(errno_text(errno));
  }
  PtyPair pair{std::make_unique<PtyMaster>(std::move(master)), std::move(slave)};
  if (auto sized = pair.master->resize(rows, cols); !sized) return fail(sized.error());
  return pair;
}

Result<std::shared_ptr<ShellChild>> spawn_on_slave(const UniqueFd& slave, const ShellLaunch& launch) {
  // Everything the child needs is made before the fork.
  std::string program = resolve_program(launch);
  std::vector<std::string> arg_texts;
  arg_texts.push_back(launch.program);
  arg_texts.insert(arg_texts.end(), launch.args.begin(), launch.args.end());
  std::vector<char*> argv;
  for (auto& a : arg_texts) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_texts;
  for (const auto& [name, value] : launch.env) env_texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) < 0) return fail(errno_text(errno));
  UniqueFd error_read(pipe_fds[0]), error_write(pipe_fds[1]);

  pid_t pid = platform::fork_own_child();
  if (pid < 0) return fail(errno_text(errno));
  if (pid == 0)
    run_child(slave.get(), error_write.get(), program.c_str(), argv.data(), envp.data(), launch.cwd.c_str());

  error_write.reset();
  auto child = std::make_shared<ShellChild>(pid);
  int err = 0;
  ssize_t n;
  do n = ::read(error_read.get(), &err, sizeof err);
  while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof err)) {
    child->wait();
    return fail(errno_text(err));
  }
  return child;
}

}  // namespace vornix::pty
