/*
 * Reaps a child once and keeps its exit status, and owns the descriptors held for it. The
 * blocking, polling and timed waits share the stored status, so after the first reaping they
 * answer without using the pid, which may by then name another process.
 */
#include "platform/process.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "platform/process_parts.hpp"

namespace vornix::platform {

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

// Only descriptors are released: a child still running is neither ended nor waited for.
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
  // A failed waitpid is stored as -1 too, so later calls do not try again.
  status_ = r == pid_ ? decode_status(st) : -1;
  ended();
  return *status_;
}

void Child::ended() {
  // The group's number is free for any process now: the watchdog must not end it any more.
  if (std::exchange(watched_, false)) forget_on_exit_job(pid_);
}

// Empty means still running or an interrupted call; with no child the answer is -1.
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
    // The cast drops fractions, so 0.7 ms left counts as 0 and ends the loop.
    if (left.count() <= 0) break;
    if (pfd >= 0) {
      pollfd p{pfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      // Without a pidfd nothing reports the end, so look again after at most 5 ms.
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
    if (auto s = try_wait()) {
      if (pfd >= 0) ::close(pfd);
      return s;
    }
  }
  if (pfd >= 0) ::close(pfd);
  // Catches a child that ended since the last look.
  return try_wait();
}

}  // namespace vornix::platform
