// The loopback server core's request reading: head parsing, lengths and limits.
#include "net/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "support/loopback_connect.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace vornix::net {
namespace {

TEST(LoopbackServer, ContentLength) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {"0", 0}, {"12", 12}, {"+12", 12}, {"", std::nullopt}, {"+", std::nullopt}, {"-1", std::nullopt},
      {"1 2", std::nullopt}, {"0x10", std::nullopt}, {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt}, {"٣", std::nullopt}};
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_content_length(text), value) << text;
}

TEST(LoopbackServer, RequestHead) {
  auto r = parse_request_head(
      "POST /a?b=1 HTTP/1.1\r\nHost: x\r\nno colon\r\n  X-Y :  spaced\u00a0 \r\nEmpty:\r\nBad: \xff");
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/a?b=1");
  EXPECT_EQ(r.headers, (HttpHeaders{{"Host", "x"}, {"X-Y", "spaced"}, {"Empty", ""}, {"Bad", "\xEF\xBF\xBD"}}));
  // Words split at single spaces: a double space leaves the target empty.
  EXPECT_EQ(parse_request_head("GET  /x HTTP/1.1").target, "");
  EXPECT_EQ(parse_request_head("GET").target, "");
  EXPECT_EQ(parse_header_line("a:b:c"), (std::pair<std::string, std::string>{"a", "b:c"}));
  EXPECT_EQ(parse_header_line("none"), std::nullopt);
}

// A request fed through a socket pair, in pieces (`gap` apart), optionally with the writer's end
// closed after; `received` is what the reader already has.
std::optional<ServerRequest> read_fed(std::vector<std::string> pieces, bool close_after, RequestLimits limits = {},
                                      std::chrono::milliseconds gap = {}, std::string received = {}) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) throw std::runtime_error("socketpair");
  UniqueFd reader(sv[0]), writer(sv[1]);
  std::thread feeder([&] {
    for (const auto& p : pieces) {
      if (!write_all(writer.get(), p)) break;
      std::this_thread::sleep_for(gap);
    }
    if (close_after) ::shutdown(writer.get(), SHUT_WR);
  });
  auto r = read_request(reader.get(), limits, std::move(received));
  reader.reset();  // a feeder still writing finds the reader gone
  feeder.join();
  return r;
}

TEST(LoopbackServer, ReadsHeadAndBodyAcrossPieces) {
  auto r = read_fed({"POST / HTTP/1.1\r\nContent-Length: 5\r", "\n\r", "\nab", "cdefg"}, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "abcde");
  auto short_body = read_fed({"POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc"}, true);
  ASSERT_TRUE(short_body);
  EXPECT_EQ(short_body->body, "abc");
  auto no_length = read_fed({"POST / HTTP/1.1\r\n\r\nleftover"}, true);
  ASSERT_TRUE(no_length);
  EXPECT_EQ(no_length->body, "");
}

TEST(LoopbackServer, FailuresBeforeTheRequestIsComplete) {
  RequestLimits small;
  small.max_head = 100;
  small.max_body = 10;
  small.receive_timeout = std::chrono::milliseconds(200);
  EXPECT_FALSE(read_fed({"GET / HTTP/1.1\r\n"}, true, small));                      // closed before the blank line
  EXPECT_FALSE(read_fed({"GET / HTTP/1.1\r\nX: " + std::string(200, 'a')}, false, small));  // head too long
  EXPECT_FALSE(read_fed({"POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\n"}, true, small));    // body too long
  EXPECT_TRUE(read_fed({"POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n0123456789"}, false, small));
  EXPECT_FALSE(read_fed({"GET / HTTP/1.1\r\n"}, false, small));  // silent peer: the receive time limit
}

TEST(LoopbackServer, HeadTimeLimitCoversTheWholeHead) {
  RequestLimits limits;
  limits.head_time = std::chrono::milliseconds(300);
  // Each byte comes well within the receive limit, but the head as a whole takes two seconds.
  std::vector<std::string> trickle;
  for (char c : std::string("GET / HTTP/1.1\r\nX: 0123\r\n\r\n")) trickle.emplace_back(1, c);
  EXPECT_FALSE(read_fed(trickle, false, limits, std::chrono::milliseconds(70)));
  // A head the caller already received needs no more bytes; the body still comes from the socket.
  auto r = read_fed({"cd"}, false, limits, {}, "POST /x HTTP/1.1\r\nContent-Length: 4\r\n\r\nab");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->target, "/x");
  EXPECT_EQ(r->body, "abcd");
}

// Serves on 127.0.0.1 at a port the system picks; its port, 0 when it did not start.
std::uint16_t serve_on_loopback(ServeConnection serve, ServeLimits limits, AnswerAtOnce answer) {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (!listener || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.get(), 64) != 0 || ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return 0;
  const std::uint16_t port = ntohs(addr.sin_port);
  return serve_connections(std::move(listener), std::move(serve), limits, std::move(answer)) ? port : 0;
}

// Sends a request head and reads until the end of the stream or an error; the errno of a failed
// last read, 0 at a clean end.
int exchange(UniqueFd& fd, std::string_view target, std::string& got) {
  const std::string head = "GET " + std::string(target) + " HTTP/1.1\r\n\r\n";
  if (::send(fd.get(), head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) return -1;
  timeval tv{test::kHangGuard.count(), 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::vector<char> buf(1 << 16);
  while (true) {
    ssize_t n = ::recv(fd.get(), buf.data(), buf.size(), 0);
    if (n == 0) return 0;
    if (n < 0) return errno;
    got.append(buf.data(), static_cast<std::size_t>(n));
  }
}

// Replies made on the accept loop: far larger than a socket takes at once, it still arrives whole;
// a head it declines goes to a thread; a reply no byte of which was taken for send_stall ends with
// a reset, so it never looks whole.
TEST(LoopbackServer, RepliesAnsweredOnTheLoop) {
  std::string big(24 << 20, 'b');
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
  const auto answer = [&big](std::string_view received) -> std::optional<LoopReply> {
    if (received.starts_with("GET /big ")) return LoopReply{big};
    return std::nullopt;
  };
  const auto serve = [](UniqueFd fd, std::string received) {
    write_reply(fd.get(), 200, "text/plain", received.starts_with("GET /other ") ? "thread" : "?");
  };
  // The server's time limits are not what the first part tests: a crowded machine must not reach them.
  ServeLimits patient;
  patient.max_wait = test::kHangGuard;
  patient.head_time = test::kHangGuard;
  patient.send_stall = test::kHangGuard;
  const std::uint16_t port = serve_on_loopback(serve, patient, answer);
  ASSERT_NE(port, 0);
  for (int i = 0; i < 2; ++i) {
    UniqueFd fd = test::connect_loopback(port);
    std::string got;
    EXPECT_EQ(exchange(fd, "/big", got), 0);
    EXPECT_TRUE(got == big) << got.size();
  }
  UniqueFd other = test::connect_loopback(port);
  std::string got;
  EXPECT_EQ(exchange(other, "/other", got), 0);
  EXPECT_TRUE(got.ends_with("\r\n\r\nthread")) << got;

  ServeLimits hasty;
  hasty.send_stall = std::chrono::milliseconds(300);
  const std::uint16_t hasty_port = serve_on_loopback(serve, hasty, answer);
  ASSERT_NE(hasty_port, 0);
  UniqueFd stalled = test::connect_loopback(hasty_port);
  const std::string head = "GET /big HTTP/1.1\r\n\r\n";
  ASSERT_EQ(::send(stalled.get(), head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  // Nothing is read until the server gave up on the reply.
  EXPECT_TRUE(test::wait_until(
      [&] {
        pollfd p{stalled.get(), 0, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR));
      }));
  std::string cut;
  std::vector<char> buf(1 << 16);
  ssize_t n;
  while ((n = ::recv(stalled.get(), buf.data(), buf.size(), MSG_DONTWAIT)) > 0)
    cut.append(buf.data(), static_cast<std::size_t>(n));
  EXPECT_LT(cut.size(), big.size());
  EXPECT_EQ(n < 0 ? errno : 0, ECONNRESET);
}

// A browser connects ahead of its request, and a flood of idle connections follows before the
// head comes: the flood's own connections give way, not the one that was there first, which is
// answered once its head comes. Once the flood's are past their grace, the silent longest go.
TEST(LoopbackServer, IdleFloodLeavesAnEarlierConnectionItsPlace) {
  const auto serve = [](UniqueFd fd, std::string) { write_reply(fd.get(), 200, "text/plain", "answered"); };
  for (const bool graced : {true, false}) {
    ServeLimits limits;
    limits.max_waiting = 16;
    // Long enough that the whole flood comes within it; or none at all.
    limits.silent_grace = graced ? std::chrono::minutes(10) : std::chrono::milliseconds(0);
    const std::uint16_t port = serve_on_loopback(serve, limits, {});
    ASSERT_NE(port, 0);
    UniqueFd early = test::connect_loopback(port);
    ASSERT_TRUE(early);
    std::vector<UniqueFd> flood;
    for (int i = 0; i < 200; ++i) {
      flood.push_back(test::connect_loopback(port));
      ASSERT_TRUE(flood.back()) << i;
    }
    // All but a place's worth of the flood are closed by the server.
    const auto closed = [](const UniqueFd& fd) {
      pollfd q{fd.get(), POLLIN, 0};
      return ::poll(&q, 1, 0) > 0;
    };
    ASSERT_TRUE(test::wait_until(
        [&] {
          return std::count_if(flood.begin(), flood.end(), closed) >= 200 - static_cast<long>(limits.max_waiting);
        }));
    std::string got;
    if (graced) {
      EXPECT_FALSE(closed(early));
      EXPECT_EQ(exchange(early, "/", got), 0);
      EXPECT_TRUE(got.ends_with("\r\n\r\nanswered")) << got;
    } else {
      // Past the grace, the connection silent longest is the first to go.
      EXPECT_TRUE(closed(early));
      EXPECT_FALSE(closed(flood.back()));
    }
  }
}

// A flood that keeps the loop full by reconnecting: once the loop has been full for the grace, a
// client that connects between the flood's connections keeps its place until its head comes,
// while the flood's older connections give way.
TEST(LoopbackServer, ReconnectingFloodLeavesANewClientItsPlace) {
  const auto serve = [](UniqueFd fd, std::string) { write_reply(fd.get(), 200, "text/plain", "answered"); };
  ServeLimits limits;
  limits.max_waiting = 16;
  limits.silent_grace = std::chrono::seconds(1);
  const std::uint16_t port = serve_on_loopback(serve, limits, {});
  ASSERT_NE(port, 0);
  std::vector<UniqueFd> flood;
  const auto connect_one = [&] {
    flood.push_back(test::connect_loopback(port));
    ASSERT_TRUE(flood.back());
  };
  // Full, then kept full for longer than the grace, the flood's connections none of them silent
  // as long as the grace at the end.
  for (std::size_t i = 0; i < limits.max_waiting; ++i) connect_one();
  const auto until = std::chrono::steady_clock::now() + limits.silent_grace * 8 / 5;
  while (std::chrono::steady_clock::now() < until) {
    connect_one();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  UniqueFd client = test::connect_loopback(port);
  ASSERT_TRUE(client);
  for (std::size_t i = 0; i < limits.max_waiting / 2; ++i) connect_one();
  std::string got;
  exchange(client, "/", got);
  EXPECT_TRUE(got.ends_with("\r\n\r\nanswered")) << got;
}

// Clients that drop a large download partway leave the server's process alive, though it does not
// ignore SIGPIPE: the file goes out with sendfile, which has no flag against the signal. The child
// exits 0 only once a whole download followed the drops.
TEST(LoopbackServerDeathTest, DroppedDownloadsDoNotKillTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's exit code, returned rather than exited with so that its folder goes first.
  const auto child = []() -> int {
    ::signal(SIGPIPE, SIG_DFL);
    test::TempDir dir;
    constexpr std::uint64_t kSize = 8 << 20;
    const std::string path = (dir / "big.bin").string();
    dir.write("big.bin", std::string(kSize, 'x'));
    const auto make = [path](std::string) -> std::optional<LoopReply> {
      UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      if (!file) return std::nullopt;
      return LoopReply{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", std::move(file), 0, kSize};
    };
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener.get(), 64) != 0 || ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len))
      return 2;
    const std::uint16_t port = ntohs(addr.sin_port);
    if (!serve_replies(std::move(listener), make)) return 3;
    for (int i = 0; i < 40; ++i) {
      UniqueFd fd = test::connect_loopback(port);
      std::string got;
      const std::string head = "GET / HTTP/1.1\r\n\r\n";
      if (::send(fd.get(), head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) return 4;
      char buf[65536];
      // Part of the reply, then a close with bytes unread: a reset.
      for (ssize_t n; got.size() < 100'000 && (n = ::recv(fd.get(), buf, sizeof buf, 0)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
    }
    UniqueFd whole = test::connect_loopback(port);
    std::string got;
    if (exchange(whole, "/", got) != 0 || !got.ends_with(std::string(kSize, 'x'))) return 5;
    return 0;
  };
  EXPECT_EXIT(std::exit(child()), ::testing::ExitedWithCode(0), "");
}

TEST(LoopbackServer, ReasonPhrases) {
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(502), "Bad Gateway");
  EXPECT_EQ(reason_phrase(599), "");
}

}  // namespace
}  // namespace vornix::net
