/*
 * Parses a URL, accepts only a local host, resolves it and tries its addresses one after another
 * with a non-blocking connect, stopping at the first that answers.
 */
#include "net/port_probe.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "net/url.hpp"

namespace vornix::net {
namespace {

// Counts for each address, and anew after a signal interrupts poll, so two silent addresses can
// take 600 ms together.
constexpr int kConnectWaitMs = 300;

bool connects(const addrinfo& ai) {
  int fd = ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
  if (fd < 0) return false;
  bool ok = false;
  int rc = ::connect(fd, ai.ai_addr, ai.ai_addrlen);
  if (rc == 0) {
    ok = true;
  } else if (errno == EINPROGRESS) {
    pollfd pfd{fd, POLLOUT, 0};
    int r;
    do {
      r = ::poll(&pfd, 1, kConnectWaitMs);
    } while (r < 0 && errno == EINTR);
    if (r == 1) {
      int err = 0;
      socklen_t len = sizeof err;
      // POLLOUT only says that the attempt has ended; SO_ERROR is 0 when it succeeded and holds
      // the error, such as a refusal, when it did not.
      ok = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
    }
  }
  ::close(fd);
  return ok;
}

}  // namespace

bool port_open(std::string_view text) {
  auto url = parse_url(text);
  if (!url) return false;
  auto port = url->port_or_default();
  if (!port || !url->has_host()) return false;
  std::string host = url->host();
  // The URL gives an IPv6 host in brackets, which getaddrinfo does not take: "[::1]" becomes "::1"
  // here.
  std::size_t b = host.find_first_not_of('[');
  std::size_t e = host.find_last_not_of(']');
  host = b == std::string::npos ? std::string() : host.substr(b, e - b + 1);
  if (host != "localhost" && host != "127.0.0.1" && host != "::1") return false;

  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_family = AF_UNSPEC;
  // IP literals must not go to the resolver as names.
  if (host != "localhost") hints.ai_flags = AI_NUMERICHOST;
  addrinfo* list = nullptr;
  if (::getaddrinfo(host.c_str(), std::to_string(*port).c_str(), &hints, &list) != 0) return false;
  bool open = false;
  for (addrinfo* ai = list; ai && !open; ai = ai->ai_next) open = connects(*ai);
  ::freeaddrinfo(list);
  return open;
}

}  // namespace vornix::net
