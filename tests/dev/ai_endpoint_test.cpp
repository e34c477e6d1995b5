// The local AI endpoint against the platform's model relay stand-in: routing, the key check,
// byte-exact replies, the upstream request, streaming, cuts and redirects.
#include "dev/ai_endpoint.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/ports.hpp"
#include "local-platform/http_server.hpp"
#include "local-platform/platform_ai_server.hpp"
#include "support/proc_io.hpp"
#include "support/slow_clients.hpp"
#include "support/wait.hpp"

namespace vornix::dev {
namespace {
using namespace std::chrono_literals;
using test::thread_count;

// One connection to the endpoint as the student's app would open it.
class AppConnection {
 public:
  explicit AppConnection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    timeval tv{test::kHangGuard.count(), 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void end_writing() { ::shutdown(fd_.get(), SHUT_WR); }
  // Reads until `needle` has arrived (or the connection ends).
  std::string read_until(std::string_view needle) {
    while (received.find(needle) == std::string::npos && read_some()) {
    }
    return received;
  }
  std::string read_all() {
    while (read_some()) {
    }
    return received;
  }
  std::string received;
  bool reset = false;

 private:
  bool read_some() {
    char buf[65536];
    ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == ECONNRESET) reset = true;
    if (n <= 0) return false;
    received.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  UniqueFd fd_;
};

std::string json_reply(int status, const std::string& reason, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

std::string relay_head(const std::string& status_line, const std::string& type) {
  return "HTTP/1.1 " + status_line + "\r\nContent-Type: " + type +
         "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
}

// The endpoint's own time limits raised to the guard against a hang: the exchanges of the tests
// that use it are not about those limits (the tests that are set their own), and a crowded machine
// must not cut them off (8 MiB read within the product's body time, say).
AiEndpointOptions patient_options() {
  AiEndpointOptions options;
  options.limits.receive_timeout = test::kHangGuard;
  options.limits.head_time = test::kHangGuard;
  options.limits.body_time = test::kHangGuard;
  options.serving.max_wait = test::kHangGuard;
  options.serving.head_time = test::kHangGuard;
  return options;
}

class AiEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto provider = std::make_shared<const UpstreamProvider>([this]() -> Result<AiUpstream> {
      if (provider_error) return fail(*provider_error);
      auto origin = net::parse_url(platform.origin());
      return AiUpstream{*net::parse_url("/api/v1/", &*origin), "sid=s3cret; theme=dark"};
    });
    auto listener = platform::pick_free_port();
    ASSERT_TRUE(listener);
    auto started = start_ai_endpoint(std::move(*listener), provider, patient_options());
    ASSERT_TRUE(started) << started.error();
    endpoint = *started;
    auth = "Authorization: Bearer " + endpoint.key + "\r\n";
  }

  std::string exchange(const std::string& request) {
    AppConnection c(endpoint.port);
    c.send(request);
    return c.read_all();
  }
  std::string post_chat(const std::string& body, const std::string& extra = "") {
    return exchange("POST /v1/chat/completions HTTP/1.1\r\nHost: x\r\n" + auth + extra +
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  }

  test::PlatformAiServer platform;
  AiEndpoint endpoint;
  std::string auth;
  std::optional<std::string> provider_error;
};

TEST_F(AiEndpointTest, KeyAndEnvironment) {
  EXPECT_EQ(endpoint.key.size(), 32u);
  EXPECT_EQ(endpoint.key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(endpoint.key[12], '4');  // version 4
  auto env = endpoint.env();
  ASSERT_EQ(env.size(), 2u);
  EXPECT_EQ(env[0], (std::pair<std::string, std::string>{"VORNIX_AI_URL",
                                                         "http://127.0.0.1:" + std::to_string(endpoint.port) + "/v1"}));
  EXPECT_EQ(env[1], (std::pair<std::string, std::string>{"VORNIX_AI_KEY", endpoint.key}));
}

TEST_F(AiEndpointTest, RoutesAndKeyCheck) {
  platform.set_models(200, R"({"data":[]})");
  const std::string not_found = json_reply(404, "Not Found", R"({"error":{"message":"not found"}})");
  const std::string unauthorized =
      json_reply(401, "Unauthorized", R"({"error":{"message":"bad or missing VORNIX_AI_KEY"}})");
  const std::string models = relay_head("200 OK", "application/json") + R"({"data":[]})";
  struct Case {
    std::string request, reply;
  };
  const std::vector<Case> cases = {
      {"GET /v1/models?x=1 HTTP/1.1\r\n" + auth + "\r\n", models},
      {"GET /v1/models HTTP/1.1\r\nauthorization:   Bearer " + endpoint.key + "  \r\n\r\n", models},
      {"GET /v1/models HTTP/1.1\r\nno colon here\r\n" + auth + "\r\n", models},
      {"GET /v1/models/ HTTP/1.1\r\n" + auth + "\r\n", not_found},
      {"POST /v1/models HTTP/1.1\r\n" + auth + "\r\n", not_found},
      {"get /v1/models HTTP/1.1\r\n" + auth + "\r\n", not_found},
      {"GET /V1/models HTTP/1.1\r\n" + auth + "\r\n", not_found},
      {"GET /elsewhere HTTP/1.1\r\n\r\n", not_found},  // routing before the key
      {"GET /v1/models HTTP/1.1\r\n\r\n", unauthorized},
      {"GET /v1/models HTTP/1.1\r\nAuthorization: bearer " + endpoint.key + "\r\n\r\n", unauthorized},
      {"GET /v1/models HTTP/1.1\r\nAuthorization: Bearer " + endpoint.key + "0\r\n\r\n", unauthorized},
      {"GET /v1/models HTTP/1.1\r\nAuthorization: Bearer " + std::string(32, '0') + "\r\n\r\n", unauthorized},
  };
  for (const auto& c : cases) EXPECT_EQ(exchange(c.request), c.reply) << c.request;
}

TEST_F(AiEndpointTest, UpstreamRequestCarriesOnlyTypeAndCookie) {
  platform.queue_chat(test::AiReply::status(200, R"({"ok":1})", {{"Content-Type", "application/json; charset=utf-8"}}));
  const std::string reply =
      post_chat(R"({"model":"m"})", "Content-Type: text/plain\r\nX-App: 1\r\nCookie: app=1\r\n");
  EXPECT_EQ(reply, relay_head("200 OK", "application/json; charset=utf-8") + R"({"ok":1})");
  auto reqs = platform.chat_requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].raw, "POST /api/v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:" +
                             std::to_string(platform.server().port()) +
                             "\r\ncontent-type: application/json\r\ncookie: sid=s3cret; theme=dark\r\n"
                             "Content-Length: 13\r\n\r\n{\"model\":\"m\"}");
}

TEST_F(AiEndpointTest, BodyLengthRules) {
  platform.queue_chat(test::AiReply::status(200, "{}", {{"Content-Type", "application/json"}}));
  auto last_body = [&] { return platform.chat_requests().back().body; };
  struct Case {
    std::string length_header, sent, body;
  };
  const std::vector<Case> cases = {
      {"", "ignored", ""},                          // no Content-Length: empty body
      {"Content-Length: abc\r\n", "ignored", ""},  // not a number: 0
      {"Content-Length: +3\r\n", "abcdef", "abc"},  // cut to the length
      {"content-length: 4\r\n", "wxyz", "wxyz"},
  };
  for (const auto& c : cases) {
    exchange("POST /v1/chat/completions HTTP/1.1\r\n" + auth + c.length_header + "\r\n" + c.sent);
    EXPECT_EQ(last_body(), c.body) << c.length_header;
  }
  // The app goes away while sending: the shorter body is relayed.
  {
    AppConnection c(endpoint.port);
    c.send("POST /v1/chat/completions HTTP/1.1\r\n" + auth + "Content-Length: 100\r\n\r\nshort");
    c.end_writing();
    c.read_all();
    EXPECT_EQ(last_body(), "short");
  }
  // 8 MiB is read; one byte more closes the connection without a reply.
  const std::string big(8 * 1024 * 1024, 'b');
  EXPECT_TRUE(post_chat(big).starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(last_body().size(), big.size());
  EXPECT_EQ(exchange("POST /v1/chat/completions HTTP/1.1\r\n" + auth + "Content-Length: 8388609\r\n\r\n"), "");
}

TEST_F(AiEndpointTest, HeadLimit) {
  // No blank line within 64 KiB: closed without a reply.
  EXPECT_EQ(exchange("GET /v1/models HTTP/1.1\r\nX: " + std::string(70'000, 'a')), "");
}

TEST_F(AiEndpointTest, UpstreamStatusAndTypeAreRelayedAsTheyAre) {
  struct Case {
    int status;
    test::Headers headers;
    std::string head;
  };
  const std::vector<Case> cases = {
      {599, {{"Content-Type", "text/plain"}}, relay_head("599 ", "text/plain")},
      {429, {}, relay_head("429 Too Many Requests", "application/json")},
      {200, {{"Content-Type", "text/caf\xc3\xa9"}}, relay_head("200 OK", "application/json")},
  };
  // Replies are served in the order queued.
  for (const auto& c : cases) platform.queue_chat(test::AiReply::status(c.status, "body", c.headers));
  for (const auto& c : cases) EXPECT_EQ(post_chat("{}"), c.head + "body") << c.status;
}

TEST_F(AiEndpointTest, StreamsWhileTheUpstreamHoldsAndServesInParallel) {
  platform.queue_chat(test::AiReply::stream().send(test::sse_text("first")).hold());
  AppConnection a(endpoint.port), b(endpoint.port);
  const std::string body = "{}";
  const std::string req = "POST /v1/chat/completions HTTP/1.1\r\n" + auth + "Content-Length: 2\r\n\r\n{}";
  a.send(req);
  b.send(req);
  // Both chunks arrive while the platform still holds both streams open.
  EXPECT_NE(a.read_until("first").find(relay_head("200 OK", "text/event-stream") + test::sse_text("first")),
            std::string::npos);
  EXPECT_NE(b.read_until("first").find("first"), std::string::npos);
}

TEST_F(AiEndpointTest, CutUpstreamResetsTheAppConnection) {
  platform.queue_chat(test::AiReply::stream().send(test::sse_text("part")).cut());
  AppConnection c(endpoint.port);
  c.send("POST /v1/chat/completions HTTP/1.1\r\n" + auth + "Content-Length: 2\r\n\r\n{}");
  c.read_all();
  EXPECT_NE(c.received.find("part"), std::string::npos);
  EXPECT_TRUE(c.reset);
}

TEST_F(AiEndpointTest, RedirectToAnotherOriginIsNotFollowed) {
  test::TestHttpServer elsewhere;
  platform.server().route("GET", "/api/v1/models", test::redirect(302, elsewhere.url("/steal")));
  const std::string reply = exchange("GET /v1/models HTTP/1.1\r\n" + auth + "\r\n");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 302 Found\r\n")) << reply;
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST_F(AiEndpointTest, ProviderAndConnectionFailures) {
  provider_error = "invalid port number";
  EXPECT_EQ(exchange("GET /v1/models HTTP/1.1\r\n" + auth + "\r\n"),
            json_reply(502, "Bad Gateway", R"({"error":{"message":"invalid port number"}})"));
  provider_error.reset();
  // Nothing listens on the upstream port (and no other server, the endpoint below or another
  // test's, takes it meanwhile).
  const std::uint16_t dead_port = vornix::test::closed_loopback_port();
  auto provider = std::make_shared<const UpstreamProvider>([&]() -> Result<AiUpstream> {
    return AiUpstream{*net::parse_url("http://127.0.0.1:" + std::to_string(dead_port) + "/api/v1/"), ""};
  });
  auto listener = platform::pick_free_port();
  auto other = start_ai_endpoint(std::move(*listener), provider, patient_options());
  ASSERT_TRUE(other);
  AppConnection c(other->port);
  c.send("GET /v1/models HTTP/1.1\r\nAuthorization: Bearer " + other->key + "\r\n\r\n");
  const std::string reply = c.read_all();
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << reply;
  EXPECT_NE(reply.find(R"({"error":{"message":"Vornix AI unreachable: )"), std::string::npos) << reply;
}

// An endpoint of its own with these options, whose upstream is never asked; its port (0 when it
// did not start).
std::uint16_t endpoint_without_upstream(const AiEndpointOptions& options) {
  auto listener = platform::pick_free_port();
  if (!listener) return 0;
  auto started = start_ai_endpoint(std::move(*listener), std::make_shared<const UpstreamProvider>([] {
    return Result<AiUpstream>(fail("unused"));
  }), options);
  return started ? started->port : 0;
}

TEST_F(AiEndpointTest, IdleConnectionsLeaveTheThreadCountBounded) {
  AiEndpointOptions options;
  options.serving.keep_idle = 200ms;
  options.limits.receive_timeout = 5s;
  const std::uint16_t port = endpoint_without_upstream(options);
  ASSERT_NE(port, 0);
  const std::size_t before = thread_count();

  // 4,000 connections that never send a byte cost no thread, and a request still gets its answer.
  std::vector<UniqueFd> idle;
  for (int i = 0; i < 4000; ++i) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << i;
    idle.push_back(std::move(fd));
  }
  const std::size_t with_idle = thread_count();
  AppConnection normal(port);
  normal.send("GET /v1/other HTTP/1.1\r\n\r\n");
  EXPECT_EQ(normal.read_all(), json_reply(404, "Not Found", R"({"error":{"message":"not found"}})"));

  // Connections that stall inside their head hold no thread (the accept loop reads heads).
  std::vector<std::unique_ptr<AppConnection>> stalled;
  for (int i = 0; i < 300; ++i) {
    stalled.push_back(std::make_unique<AppConnection>(port));
    stalled.back()->send("GET /v1/models HTTP/1.1\r\n");
  }
  std::this_thread::sleep_for(500ms);
  const std::size_t with_stalled = thread_count();
  idle.clear();
  stalled.clear();
  const bool fell_back = test::wait_until([&] { return thread_count() <= before; });
  EXPECT_LE(with_idle, before + 1) << "threads before " << before;
  EXPECT_LE(with_stalled, before + options.serving.max_serving) << "threads before " << before;
  EXPECT_TRUE(fell_back) << thread_count() << " threads, " << before << " before";
  std::printf("threads: %zu before, %zu with 4000 idle, %zu with 300 stalled, %zu after\n", before, with_idle,
              with_stalled, thread_count());
}

// Slow heads (a byte every 100 ms, on more connections than there are threads) neither take
// threads nor keep a whole request from its answer; each is closed when its head time is up.
TEST_F(AiEndpointTest, TricklingHeadsDoNotStarveWholeRequests) {
  AiEndpointOptions options;
  options.limits.head_time = 1s;
  options.serving.head_time = 1s;
  // Shorter than the trickle lasts: a request that waited for a thread this long would be closed.
  options.serving.max_wait = 3s;
  const std::uint16_t port = endpoint_without_upstream(options);
  ASSERT_NE(port, 0);
  const std::size_t before = thread_count();

  const std::size_t count = options.serving.max_serving + 6;
  test::TricklingClients slow(port, count, 100ms, "POST /v1/chat/completions HTTP/1.1\r\nX-Slow: ");
  // Every one of them has trickled past its head time and been closed, and they go on.
  ASSERT_TRUE(test::wait_until([&] { return slow.closed_by_server() >= count; })) << slow.closed_by_server();
  EXPECT_LE(thread_count(), before + 1) << "threads before " << before;  // + the trickling thread
  for (int i = 0; i < 3; ++i) {
    AppConnection normal(port);
    normal.send("GET /v1/other HTTP/1.1\r\n\r\n");
    EXPECT_EQ(normal.read_all(), json_reply(404, "Not Found", R"({"error":{"message":"not found"}})")) << i;
  }
  std::printf("%zu trickling connections closed by the server, %zu bytes trickled\n", slow.closed_by_server(),
              slow.bytes_sent());
}

// Bodies trickled after whole heads (a byte every 100 ms, on more connections than there are
// threads): with the key, each is cut off when its body time is up; without it, each is refused on
// its head alone. Whole requests are answered all the while.
TEST_F(AiEndpointTest, TricklingBodiesAreCutOffWhileRequestsAreAnswered) {
  AiEndpointOptions options;
  options.limits.body_time = 1s;
  // Shorter than a trickled body would hold a thread: a request that waited for one this long
  // would be closed.
  options.serving.max_wait = 3s;
  auto listener = platform::pick_free_port();
  ASSERT_TRUE(listener);
  auto started = start_ai_endpoint(std::move(*listener), std::make_shared<const UpstreamProvider>([] {
    return Result<AiUpstream>(fail("unused"));
  }), options);
  ASSERT_TRUE(started);
  const std::uint16_t port = started->port;
  const std::size_t before = thread_count();
  const std::size_t count = options.serving.max_serving + 6;
  const std::string with_key = "POST /v1/chat/completions HTTP/1.1\r\nAuthorization: Bearer " + started->key +
                               "\r\nContent-Length: 1000000\r\n\r\n";
  const std::string without_key = "POST /v1/chat/completions HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n";
  for (const std::string& head : {with_key, without_key}) {
    test::TricklingClients slow(port, count, 100ms, head, true);
    ASSERT_TRUE(test::wait_until([&] { return slow.closed_by_server() >= 2 * count; }))
        << slow.closed_by_server() << " closed; " << head;
    EXPECT_LE(thread_count(), before + options.serving.max_serving + 1) << "threads before " << before;
    for (int i = 0; i < 3; ++i) {
      AppConnection normal(port);
      normal.send("GET /v1/other HTTP/1.1\r\n\r\n");
      EXPECT_EQ(normal.read_all(), json_reply(404, "Not Found", R"({"error":{"message":"not found"}})")) << i;
    }
  }
}

// An app that stops reading a streamed reply is cut off (with a reset: the reply is not whole), so
// the relay's thread is not held for as long as the app lives.
TEST_F(AiEndpointTest, AppThatStopsReadingIsCutOff) {
  platform.queue_chat(test::AiReply::stream().send(std::string(32 << 20, 'x')).hold());
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int small = 16 * 1024;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(endpoint.port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string request = "POST /v1/chat/completions HTTP/1.1\r\n" + auth + "Content-Length: 2\r\n\r\n{}";
  ASSERT_EQ(::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  // Nothing is read until the endpoint gave up on the reply.
  EXPECT_TRUE(test::wait_until(
      [&] {
        pollfd p{fd.get(), 0, 0};
        return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR));
      }));
  std::size_t got = 0;
  char buf[65536];
  ssize_t n;
  while ((n = ::recv(fd.get(), buf, sizeof buf, MSG_DONTWAIT)) > 0) got += static_cast<std::size_t>(n);
  EXPECT_LT(got, std::size_t{32} << 20);
  EXPECT_EQ(n < 0 ? errno : 0, ECONNRESET);
  // And a request after it is answered.
  EXPECT_EQ(exchange("GET /v1/other HTTP/1.1\r\n\r\n"),
            json_reply(404, "Not Found", R"({"error":{"message":"not found"}})"));
}

}  // namespace
}  // namespace vornix::dev
