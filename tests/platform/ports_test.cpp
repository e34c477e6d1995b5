/*
 * Takes two listening sockets from the port picker, compares their ports, and connects to the
 * first over loopback.
 */
#include "platform/ports.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

using namespace vornix;
using namespace vornix::platform;

TEST(PickFreePort, ListensOnDistinctLoopbackPorts) {
  // Both sockets stay open until the test ends, so the two ports must differ.
  auto a = pick_free_port();
  auto b = pick_free_port();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  auto pa = local_port(a->get());
  auto pb = local_port(b->get());
  ASSERT_TRUE(pa && pb);
  EXPECT_NE(*pa, 0);
  EXPECT_NE(*pb, 0);
  EXPECT_NE(*pa, *pb);

  // It is listening: a connection to it succeeds.
  UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(*pa);
  // Nobody accepts: the kernel completes the connection for a listening socket.
  EXPECT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  EXPECT_FALSE(local_port(-1));
}
