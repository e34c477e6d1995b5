#pragma once
// Whether a local address (localhost, 127.0.0.1 or ::1) accepts TCP connections.
#include <string_view>

namespace vornix::net {

// True when some address of the URL's host takes a TCP connection within 300 ms. Only the three
// local hosts are probed; every other host and every failure gives false without network traffic.
bool port_open(std::string_view url);

}  // namespace vornix::net
