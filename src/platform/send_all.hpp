#pragma once
// Sending a whole message on a socket whose reader may stall.
#include <functional>
#include <string_view>

namespace vornix::platform {

// Sends all of `bytes` without raising SIGPIPE and without blocking in the send. When the socket
// takes nothing more it waits for room, at most `wait_ms()` milliseconds each time (asked anew at
// every wait); false when a wait runs out or the send fails.
bool send_all(int fd, std::string_view bytes, const std::function<int()>& wait_ms);

}  // namespace vornix::platform
