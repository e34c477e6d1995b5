#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "net/port_probe.hpp"

using vornix::net::port_open;

namespace {

// A listening TCP socket on a loopback address and a port the system picks.
class Listener {
 public:
  Listener(int family, const char* addr, int port = 0) {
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
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd_, 16) != 0) {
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

}  // namespace

TEST(PortOpen, LoopbackV4ListenerIsSeenThroughEachSpelling) {
  Listener l(AF_INET, "127.0.0.1");
  ASSERT_TRUE(l.ok());
  std::string p = std::to_string(l.port());
  EXPECT_TRUE(port_open("http://127.0.0.1:" + p + "/any/path?q#f"));
  EXPECT_TRUE(port_open("http://localhost:" + p));
  EXPECT_TRUE(port_open("http://LOCALHOST:" + p));
  EXPECT_TRUE(port_open("ws://0x7f.1:" + p));  // the parser serialises this as 127.0.0.1
  EXPECT_FALSE(port_open("http://[::1]:" + p));
  EXPECT_FALSE(port_open("localhost:" + p));  // scheme "localhost", no host
  EXPECT_FALSE(port_open("sc://localhost"));   // no port for an unknown scheme
  l.close();
  EXPECT_FALSE(port_open("http://127.0.0.1:" + p));
  EXPECT_FALSE(port_open("http://localhost:" + p));
}

TEST(PortOpen, LoopbackV6ListenerIsSeenThroughBrackets) {
  Listener l(AF_INET6, "::1");
  if (!l.ok()) GTEST_SKIP() << "no IPv6 loopback here";
  std::string p = std::to_string(l.port());
  EXPECT_TRUE(port_open("http://[::1]:" + p + "/"));
  EXPECT_TRUE(port_open("http://[0:0::1]:" + p));
  EXPECT_FALSE(port_open("http://127.0.0.1:" + p));
  l.close();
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
