/*
 * Opens a loopback TCP listener and reads back the port of a bound socket. Binding to port 0 lets
 * the kernel choose, so the number is learned afterwards by passing the descriptor to local_port.
 */
#include "platform/ports.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

namespace vornix::platform {

namespace {
std::string error_text(int err) { return std::generic_category().message(err); }
}  // namespace

Result<UniqueFd> pick_free_port() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(error_text(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail(error_text(errno));
  if (::listen(fd.get(), kListenBacklog) != 0) return fail(error_text(errno));
  return fd;
}

Result<std::uint16_t> local_port(int socket_fd) {
  // Has room for either address family, which is known only once getsockname has filled it.
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail(error_text(errno));
  // Ports are stored big-endian: 8080 is bytes 1F 90, which a little-endian machine would misread
  // as 36895.
  if (addr.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return fail("not an internet socket");
}

}  // namespace vornix::platform
