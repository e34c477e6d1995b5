#pragma once
// The rows of a /proc/net/tcp-style table (tcp, tcp6), as the tests need them.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vornix::test {

struct TcpRow {
  std::uint16_t local_port = 0, remote_port = 0;
  std::string state;  // "0A" listening, "02" SYN sent, ...
  std::string inode;
};

inline std::uint16_t port_of(const std::string& address) {
  auto colon = address.rfind(':');
  return colon == std::string::npos ? 0
                                    : static_cast<std::uint16_t>(std::stoul(address.substr(colon + 1), nullptr, 16));
}

inline std::vector<TcpRow> tcp_rows(const std::string& table) {
  std::vector<TcpRow> rows;
  std::ifstream in(table);
  std::string line;
  std::getline(in, line);  // column names
  while (std::getline(in, line)) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    std::istringstream fields(line);
    std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    if (!(fields >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
      continue;
    rows.push_back({port_of(local), port_of(remote), state, inode});
  }
  return rows;
}

}  // namespace vornix::test
