/*
 * Sends a message in as many pieces as the socket takes, polling for room whenever its buffer is
 * full.
 */
#include "platform/send_all.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace vornix::platform {

bool send_all(int fd, std::string_view bytes, const std::function<int()>& wait_ms) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      int r;
      do r = ::poll(&p, 1, wait_ms());
      while (r < 0 && errno == EINTR);
      if (r <= 0) return false;
      continue;
    }
    if (n <= 0) return false;
    // A send may take only part: of 10 bytes with 4 taken, 6 stay for the next turn.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace vornix::platform
