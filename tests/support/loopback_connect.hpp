#pragma once
// A TCP connection to a port on 127.0.0.1, for tests that speak raw HTTP to a server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>

#include "base/unique_fd.hpp"

namespace vornix::test {

// Connected (or, with SOCK_NONBLOCK in `flags`, connecting); empty when the connect failed.
inline UniqueFd connect_loopback(std::uint16_t port, int flags = 0) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
  if (!fd) return fd;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) return {};
  return fd;
}

}  // namespace vornix::test
