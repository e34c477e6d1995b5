// The loopback server core's request reading: head parsing, lengths and limits.
#include "net/loopback_server.hpp"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <thread>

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
  auto r = parse_request_head("POST /a?b=1 HTTP/1.1\r\nHost: x\r\nno colon\r\n  X-Y :  spaced\u00a0 \r\nEmpty:\r\nBad: \xff");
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

TEST(LoopbackServer, ReasonPhrases) {
  EXPECT_EQ(reason_phrase(404), "Not Found");
  EXPECT_EQ(reason_phrase(502), "Bad Gateway");
  EXPECT_EQ(reason_phrase(599), "");
}

}  // namespace
}  // namespace vornix::net
