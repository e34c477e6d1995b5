#pragma once
// Clients that send a request head one byte at a time to a loopback port, on a thread of their
// own: each connection sends its next byte every `gap`, and one that the server closed is opened
// again, so the server always has `count` of them. `head` is the opening of the head, ending in an
// unfinished header line; its value then grows for ever. With `head_at_once`, `head` is sent whole
// as soon as a connection opens (a whole head, say), and the bytes that follow it trickle (its
// body). They stop when the object goes.
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"
#include "support/loopback_connect.hpp"

namespace vornix::test {

class TricklingClients {
 public:
  TricklingClients(std::uint16_t port, std::size_t count, std::chrono::milliseconds gap, std::string head,
                   bool head_at_once = false)
      : port_(port), head_(std::move(head)), head_at_once_(head_at_once) {
    conns_.resize(count);
    for (auto& c : conns_) open(c);
    thread_ = std::thread([this, gap] { run(gap); });
  }
  ~TricklingClients() {
    stop_ = true;
    thread_.join();
  }
  TricklingClients(const TricklingClients&) = delete;
  TricklingClients& operator=(const TricklingClients&) = delete;

  // Connections the server closed so far.
  std::size_t closed_by_server() const { return closed_.load(); }
  // Bytes sent so far, over all connections.
  std::size_t bytes_sent() const { return sent_.load(); }

 private:
  struct Conn {
    UniqueFd fd;
    std::size_t at = 0;  // next byte of the head
  };

  void open(Conn& c) {
    c.fd = connect_loopback(port_, head_at_once_ ? 0 : SOCK_NONBLOCK);
    c.at = 0;
    if (!head_at_once_ || !c.fd) return;
    if (::send(c.fd.get(), head_.data(), head_.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head_.size()))
      c.at = head_.size();
  }

  void run(std::chrono::milliseconds gap) {
    while (!stop_) {
      for (auto& c : conns_) {
        // A server that closed the connection shows as readable: end of stream or a reset.
        pollfd p{c.fd.get(), POLLIN, 0};
        char sink[256];
        if (::poll(&p, 1, 0) > 0 && ::recv(c.fd.get(), sink, sizeof sink, MSG_DONTWAIT) <= 0) {
          ++closed_;
          open(c);
          continue;
        }
        // The head never ends: after its opening, one header value grows for ever.
        const char byte = c.at < head_.size() ? head_[c.at] : 'a';
        if (::send(c.fd.get(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
          ++c.at;
          ++sent_;
        }
      }
      std::this_thread::sleep_for(gap);
    }
  }

  std::uint16_t port_;
  std::string head_;
  bool head_at_once_;
  std::vector<Conn> conns_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> closed_{0}, sent_{0};
  std::thread thread_;
};

}  // namespace vornix::test
