/*
 * Fetches a URL over a plain blocking socket and answers simple questions about the reply text. A
 * request parses the URL, connects to the first address that accepts, sets a receive timeout and
 * hands the socket to exchange_until_close. The polling and last-line helpers are built on that
 * one request and turn its errors into an empty text. Nothing is kept between calls, so a poll
 * opens a new connection for every attempt.
 */
#include "selftest/starter_http.hpp"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/unique_fd.hpp"
#include "net/url.hpp"
#include "selftest/http_exchange.hpp"

namespace vornix::selftest {
namespace {

// A connected socket to host:port (the first address that takes the connection).
Result<UniqueFd> connect_to(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
    return fail(std::string("cannot resolve ") + host + ": " + ::gai_strerror(rc));
  // Stays as it is when the address list is empty; otherwise the last address's failure replaces
  // it.
  std::string error = "no address for " + host;
  for (addrinfo* a = found; a; a = a->ai_next) {
    // Going on to the next address destroys fd, which closes the failed socket. SOCK_CLOEXEC keeps
    // the socket out of programs started meanwhile.
    UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!fd) {
      error = errno_text(errno);
      continue;
    }
    if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0) {
      ::freeaddrinfo(found);
      return fd;
    }
    error = errno_text(errno);
  }
  ::freeaddrinfo(found);
  return fail(error);
}

}  // namespace

Result<std::string> http_get_url(std::string_view url, std::chrono::milliseconds read_limit) {
  auto parsed = net::parse_url(url);
  if (!parsed) return fail(parsed.error());
  std::string host = parsed->host();
  // The Host header keeps an IPv6 address in brackets; the connection takes it without.
  const std::string host_header = host.empty() ? std::string("127.0.0.1") : host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) host = "127.0.0.1";
  const std::uint16_t port = parsed->port_or_default().value_or(80);
  const std::string path = parsed->path().empty() ? std::string("/") : parsed->path();

  auto fd = connect_to(host, port);
  if (!fd) return fail(fd.error());
  timeval tv{};
  // 1500 ms becomes 1 s and 500000 us. The timeout applies to a single receive, not to the whole
  // exchange, and zero would mean no timeout.
  tv.tv_sec = static_cast<time_t>(read_limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((read_limit.count() % 1000) * 1000);
  ::setsockopt(fd->get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host_header + ":" + std::to_string(port) +
                              "\r\nConnection: close\r\n\r\n";
  return exchange_until_close(fd->get(), request, "no reply within the time limit");
}

bool wait_for_reply_text(std::string_view url, std::string_view expected, std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    if (http_get_url(url).value_or("").find(expected) != std::string::npos) return true;
    // Looked at only after an attempt, so even a zero limit makes one request.
    if (std::chrono::steady_clock::now() - start > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

std::string last_line_of(std::string_view reply) {
  // Just one line end is cut: "a\r\nb\r\n" gives "b", while "a\n\n" gives an empty line.
  if (reply.ends_with("\n")) {
    reply.remove_suffix(1);
    if (reply.ends_with("\r")) reply.remove_suffix(1);
  }
  const auto nl = reply.rfind('\n');
  return std::string(nl == std::string_view::npos ? reply : reply.substr(nl + 1));
}

std::string reply_last_line(std::string_view url) {
  auto reply = http_get_url(url);
  return reply ? last_line_of(*reply) : std::string();
}

}  // namespace vornix::selftest
