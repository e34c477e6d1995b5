#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "net/port_probe.hpp"

using vornix::net::port_open;

namespace {

// A listening TCP socket on a loopback address and a port the system picks; or, not listening, a
// port held so that no other socket listens there and connections to it are refused.
class Listener {
 public:
  Listener(int family, const char* addr, int port = 0, bool listening = true) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_port = htons(port);
      ::inet_pton(AF_INET, addr, &a->sin_addr);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(port);
      ::inet_pton(AF_INET6, addr, &a->sin6_addr);
      ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
      len = sizeof *a;
    }
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 || (listening && ::listen(fd_, 16) != 0)) {
      close();
      return;
    }
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len);
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  }
  ~Listener() { close(); }
  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // Whether a connection is waiting to be accepted.
  bool has_pending() const {
    int fl = ::fcntl(fd_, F_GETFL);
    ::fcntl(fd_, F_SETFL, fl | O_NONBLOCK);
    int c = ::accept(fd_, nullptr, nullptr);
    if (c >= 0) ::close(c);
    return c >= 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

bool has_v6_loopback() { return Listener(AF_INET6, "::1").ok(); }

// A listener on one loopback whose port is held on the other, not listening: tests run side by side,
// and another's listener there would answer where a test says nothing does. The IPv4 side, whose
// ports other tests crowd, is bound first. Without an IPv6 loopback nothing listens there to hold
// off. Null when no port was free on both.
struct HeldListener {
  std::unique_ptr<Listener> listener, other;
};
HeldListener listen_holding_other(int family) {
  const bool v6 = family == AF_INET6;
  for (int i = 0; i < 50; ++i) {
    auto four = std::make_unique<Listener>(AF_INET, "127.0.0.1", 0, !v6);
    if (!four->ok()) return {};
    auto six = std::make_unique<Listener>(AF_INET6, "::1", four->port(), v6);
    if (six->ok()) return v6 ? HeldListener{std::move(six), std::move(four)} : HeldListener{std::move(four), std::move(six)};
    if (!v6 && !has_v6_loopback()) return {std::move(four), nullptr};
  }
  return {};
}

}  // namespace

TEST(PortOpen, LoopbackV4ListenerIsSeenThroughEachSpelling) {
  HeldListener held = listen_holding_other(AF_INET);
  ASSERT_TRUE(held.listener);
  Listener& l = *held.listener;
  std::string p = std::to_string(l.port());
  EXPECT_TRUE(port_open("http://127.0.0.1:" + p + "/any/path?q#f"));
  EXPECT_TRUE(port_open("http://localhost:" + p));
  EXPECT_TRUE(port_open("http://LOCALHOST:" + p));
  EXPECT_TRUE(port_open("ws://0x7f.1:" + p));  // the parser serialises this as 127.0.0.1
  EXPECT_FALSE(port_open("http://[::1]:" + p));
  EXPECT_FALSE(port_open("localhost:" + p));  // scheme "localhost", no host
  EXPECT_FALSE(port_open("sc://localhost"));   // no port for an unknown scheme
  l.close();
  // Closed, and held so: unless another took the port in between, which leaves nothing to say.
  Listener gone(AF_INET, "127.0.0.1", l.port(), false);
  if (!gone.ok()) return;
  EXPECT_FALSE(port_open("http://127.0.0.1:" + p));
  EXPECT_FALSE(port_open("http://localhost:" + p));
}

TEST(PortOpen, LoopbackV6ListenerIsSeenThroughBrackets) {
  if (!has_v6_loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  HeldListener held = listen_holding_other(AF_INET6);
  ASSERT_TRUE(held.listener);
  Listener& l = *held.listener;
  std::string p = std::to_string(l.port());
  EXPECT_TRUE(port_open("http://[::1]:" + p + "/"));
  EXPECT_TRUE(port_open("http://[0:0::1]:" + p));
  EXPECT_FALSE(port_open("http://127.0.0.1:" + p));
  l.close();
  Listener gone(AF_INET6, "::1", l.port(), false);
  if (!gone.ok()) return;
  EXPECT_FALSE(port_open("http://[::1]:" + p + "/"));
}

TEST(PortOpen, OtherHostsAreNeverContacted) {
  Listener l(AF_INET, "0.0.0.0");
  ASSERT_TRUE(l.ok());
  std::string p = std::to_string(l.port());
  EXPECT_FALSE(port_open("http://127.0.0.2:" + p));
  EXPECT_FALSE(port_open("http://localhost.:" + p));
  EXPECT_FALSE(port_open("http://127.1.0.0:" + p));
  EXPECT_FALSE(l.has_pending());
  EXPECT_TRUE(port_open("http://127.0.0.1:" + p));
  EXPECT_TRUE(l.has_pending());
}

TEST(PortOpen, TextThatIsNoUrlIsFalse) {
  EXPECT_FALSE(port_open(""));
  EXPECT_FALSE(port_open("not a url"));
  EXPECT_FALSE(port_open("http://[::1"));
  EXPECT_FALSE(port_open("file:///x"));
}
