// The loopback test server itself: later tests lean on what it records.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "local-platform/http_server.hpp"
#include "support/loopback_connect.hpp"
#include "support/slow_clients.hpp"
#include "support/wait.hpp"

using namespace vornix;

namespace {

// Sends raw bytes on one connection and reads until the server closes it.
std::string exchange(std::uint16_t port, const std::string& bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "connect failed";
  (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

}  // namespace

TEST(TestHttpServer, RecordsPipelinedAndChunkedRequestsExactly) {
  test::TestHttpServer server;
  server.route("POST", "/up", test::respond(201, {{"X-Order", "1"}}, "made"));
  const std::string first = "GET /a?b=c HTTP/1.1\r\nHost: x\r\nX-Two:  spaced  \r\n\r\n";
  const std::string second =
      "POST /up HTTP/1.1\r\nhost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
      "3;ext=1\r\nabc\r\n2\r\nde\r\n0\r\nTrailer: t\r\n\r\n";
  const std::string answer = exchange(server.port(), first + second);
  EXPECT_EQ(answer,
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\nnot found"
            "HTTP/1.1 201 Created\r\nX-Order: 1\r\nContent-Length: 4\r\n\r\nmade");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].raw, first);
  EXPECT_EQ(reqs[0].path, "/a");
  EXPECT_EQ(reqs[0].query, "b=c");
  EXPECT_EQ(reqs[0].headers, (test::Headers{{"Host", "x"}, {"X-Two", "spaced"}}));
  EXPECT_EQ(reqs[1].raw, second);
  EXPECT_EQ(reqs[1].body, "abcde");
  EXPECT_EQ(reqs[1].header("HOST"), "x");
}

TEST(TestHttpServer, AnswersMalformedRequestsWith400) {
  test::TestHttpServer server;
  for (std::string bad : {"GARBAGE\r\n\r\n", "GET / HTTP/1.1\r\nno colon\r\n\r\n",
                          "POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n",
                          "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"}) {
    EXPECT_TRUE(exchange(server.port(), bad).starts_with("HTTP/1.1 400 ")) << bad;
  }
  EXPECT_EQ(server.request_count(), 0u);
}

// A client that asks for an endless reply and never reads gives the server's thread back once it
// has taken nothing for a while; the server answers others meanwhile.
TEST(TestHttpServer, ClientThatStopsReadingIsLetGo) {
  test::TestHttpServer server;
  server.route("GET", "/endless", test::respond_endless(std::string(64 * 1024, 'x')));
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int window = 16 * 1024;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(server.port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string request = "GET /endless HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  ASSERT_TRUE(server.wait_for_requests(1, test::kHangGuard));
  EXPECT_TRUE(exchange(server.port(), "GET /other HTTP/1.1\r\nConnection: close\r\n\r\n").starts_with("HTTP/1.1 404 "));
  EXPECT_TRUE(test::wait_until([&] { return server.live_connections() == 0; }))
      << server.live_connections();
}

// More clients than the server has threads trickle their request bodies, a byte at a time: none
// of them holds a thread, and other requests are answered while every one of them still holds its
// connection. A kept-alive connection waits for its next request without a thread too.
TEST(TestHttpServer, TricklingClientsHoldNoThread) {
  test::TestHttpServer server;
  server.route("POST", "/up", test::respond(200, {}, "up"));
  server.route("GET", "/", test::respond(200, {}, "here"));
  constexpr std::size_t kSlow = test::TestHttpServer::kMaxConnections + 44;
  test::TricklingClients slow(server.port(), kSlow, std::chrono::milliseconds(50),
                              "POST /up HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n", true);
  ASSERT_TRUE(test::wait_until([&] { return server.connection_count() >= kSlow && slow.bytes_sent() >= 2 * kSlow; }));
  EXPECT_EQ(server.live_connections(), 0u);

  UniqueFd kept = test::connect_loopback(server.port());
  ASSERT_TRUE(kept);
  timeval tv{60, 0};
  ::setsockopt(kept.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nhere";
  for (int i = 0; i < 2; ++i) {
    const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(kept.get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::string got;
    char buf[256];
    for (ssize_t n; got.size() < answer.size() && (n = ::recv(kept.get(), buf, sizeof buf, 0)) > 0;)
      got.append(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(got, answer) << i;
    EXPECT_TRUE(test::wait_until([&] { return server.live_connections() == 0; })) << i;
  }
  EXPECT_TRUE(exchange(server.port(), "GET / HTTP/1.1\r\nConnection: close\r\n\r\n").ends_with("here"));
  EXPECT_EQ(slow.closed_by_server(), 0u);
}
