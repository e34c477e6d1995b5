/*
 * Carries one request over an already connected socket: it sends in a loop until nothing is left,
 * then reads until the peer closes, so the request must ask for that close.
 */
#include "selftest/http_exchange.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "base/utf8.hpp"

namespace vornix::selftest {

std::string errno_text(int err) { return std::strerror(err); }

Result<std::string> exchange_until_close(int fd, std::string_view request, std::string_view silent_text) {
  std::string_view rest = request;
  while (!rest.empty()) {
    // MSG_NOSIGNAL makes a vanished peer show up as EPIPE here instead of a SIGPIPE.
    const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(errno_text(errno));
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  std::string reply;
  char buf[16384];
  while (true) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      reply.append(buf, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return fail(std::string(silent_text));
    return fail(errno_text(errno));
  }
  // Decoded only once whole, because a multi-byte character can straddle two reads.
  return utf8::decode_lossy(reply);
}

}  // namespace vornix::selftest
