/*
 * Runs a child while one loop empties its pipes, so that a child with much output does not block
 * on a full pipe. Each pass looks for the child's end first, then the deadline, then polls and
 * drains what arrived. Both ways out of the loop lead to wait(), which gives the exit code.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/unique_fd.hpp"
#include "platform/process_parts.hpp"

namespace vornix::platform {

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
        // Bytes past the limit are still read, but dropped, to keep the pipe moving: with
        // max_bytes 100 and 90 held, a read of 30 adds 10.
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
      // The kill must come before the wait() below, which would otherwise block for as long as the
      // child runs.
      kill_process_tree(static_cast<std::uint32_t>(child.pid()));
      break;
    }
    std::vector<pollfd> fds;
    // A stream that has ended is left out, since its hang-up would make every poll return at once.
    for (std::size_t i = 0; i < streams.size(); ++i)
      if (open[i]) fds.push_back({streams[i].fd, POLLIN, 0});
    if (pidfd) fds.push_back({pidfd.get(), POLLIN, 0});
    // The pidfd turns readable when the child ends and wakes the poll; without one, the 20 ms tick
    // bounds how late the end is noticed.
    const int tick = static_cast<int>(std::min<long long>(left.count(), pidfd ? 200 : 20));
    ::poll(fds.data(), fds.size(), tick);
    for (std::size_t i = 0; i < streams.size(); ++i)
      if (open[i]) open[i] = drain(streams[i]);
  }
  result.exit_code = child.wait();
  return result;
}

}  // namespace vornix::platform
