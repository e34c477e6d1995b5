#pragma once
// One plain HTTP/1.1 request on a connected socket: written whole, then the reply read until the
// server closes the connection. The socket's receive time-out bounds each wait.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vornix::selftest {

// The system's text for an errno value.
std::string errno_text(int err);

// Sends `request` and reads the reply to its end; invalid UTF-8 becomes U+FFFD. A failed send or
// read fails with the system's text; no data within the receive time-out fails with `silent_text`.
Result<std::string> exchange_until_close(int fd, std::string_view request, std::string_view silent_text);

}  // namespace vornix::selftest
