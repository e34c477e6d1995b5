#pragma once
// Local listening sockets.
#include <cstdint>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace vornix::platform {

// Connections the kernel holds for a listener before it is accepted: a burst of browser
// connections beyond it is dropped and retried seconds later. The system caps it at somaxconn.
inline constexpr int kListenBacklog = 511;

// A TCP socket listening on 127.0.0.1 on a port the system chose (backlog kListenBacklog), or the
// system's error text. The port stays taken only while the socket is open.
Result<UniqueFd> pick_free_port();

// The local port a bound socket has, or the system's error text.
Result<std::uint16_t> local_port(int socket_fd);

}  // namespace vornix::platform
