#pragma once
// Local listening sockets.
#include <cstdint>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace vornix::platform {

// A TCP socket listening on 127.0.0.1 on a port the system chose (backlog 128), or the system's
// error text. The port stays taken only while the socket is open.
Result<UniqueFd> pick_free_port();

// The local port a bound socket has, or the system's error text.
Result<std::uint16_t> local_port(int socket_fd);

}  // namespace vornix::platform
