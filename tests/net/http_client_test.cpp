/*
 * Drives the HTTP client against test servers on loopback and checks both ends of each exchange:
 * the reply the caller gets and the request the server recorded, often down to the raw bytes. A
 * typical test sets up routes, sends a request and then reads the server's record, checking the
 * request count before indexing into it where a wrong number would matter. Success in ok() means
 * that the exchange worked, not that the status was good, so 302, 404 and 418 replies all pass it.
 * Each test builds its own servers and clients; what tests can still share is the process itself,
 * its environment variables and its memory peak.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "build_config.hpp"
#include "net/http_client.hpp"
#include "local-platform/http_server.hpp"
#include "support/memory.hpp"

using namespace vornix;
using net::HttpClient;
using net::HttpRequest;
using net::RedirectPolicy;

namespace {

// Leaves the method and redirect policy at their defaults. Callers rely on that default being GET,
// since they reach routes registered for GET without naming a method.
HttpRequest get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  return r;
}

}  // namespace

// Compares the whole raw request, so a reordered, recased or added header fails. Host and
// User-Agent come first, then the caller's headers as given, then Content-Length, which is 7 for
// the seven bytes of the JSON body. X-Empty shows that a header with an empty value is still sent,
// with nothing after its colon.
TEST(HttpClient, SendsHeadersInGivenOrderByteForByte) {
  test::TestHttpServer server;
  server.route("POST", "/api/chat", test::respond(200, {}, "ok"));
  HttpClient client({.user_agent = build::kUserAgent});
  HttpRequest r;
  r.method = "POST";
  r.url = server.url("/api/chat?x=1");
  r.headers = {{"Content-Type", "application/json"},
               {"x-vornix-kind", "chat"},
               {"x-vornix-run", "r1"},
               {"Cookie", "a=1; b=2"},
               {"X-Empty", ""}};
  r.body = R"({"a":1})";
  auto reply = client.send(r);
  ASSERT_TRUE(reply.ok()) << reply.error_text;
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].raw,
            "POST /api/chat?x=1 HTTP/1.1\r\n"
            "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n" +
            "User-Agent: " + build::kUserAgent + "\r\n"
            "Content-Type: application/json\r\n"
            "x-vornix-kind: chat\r\n"
            "x-vornix-run: r1\r\n"
            "Cookie: a=1; b=2\r\n"
            "X-Empty:\r\n"
            "Content-Length: 7\r\n"
            "\r\n"
            R"({"a":1})");
}

// The server has no route for /p; that is enough here, because it records the request anyway and
// an error status still counts as ok().
TEST(HttpClient, AddsNoHeadersOfItsOwnBeyondHost) {
  test::TestHttpServer server;
  HttpClient client;  // no user agent
  for (std::string method : {"GET", "DELETE", "PUT"}) {
    auto r = get(server.url("/p"));
    r.method = method;
    ASSERT_TRUE(client.send(r).ok());
  }
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  EXPECT_EQ(reqs[0].raw, "GET /p HTTP/1.1\r\n" + host + "\r\n");
  EXPECT_EQ(reqs[1].raw, "DELETE /p HTTP/1.1\r\n" + host + "\r\n");
  // A PUT without a body still says so, and gets no made-up Content-Type.
  EXPECT_EQ(reqs[2].raw, "PUT /p HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n");
}

// Two headers in all, Host and this one, prove that the request's value replaces the client's
// instead of being sent beside it. The match ignores case, as the lower-case name still displaces
// the client's User-Agent, and the name goes out as the caller spelled it.
TEST(HttpClient, RequestUserAgentReplacesTheClients) {
  test::TestHttpServer server;
  HttpClient client({.user_agent = build::kUserAgent});
  auto r = get(server.url("/"));
  r.headers = {{"user-agent", "Vornix desktop (student coding agent)"}};
  ASSERT_TRUE(client.send(r).ok());
  const auto headers = server.requests()[0].headers;
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[1],
            std::make_pair(std::string("user-agent"), std::string("Vornix desktop (student coding agent)")));
}

// A line break inside a value would end the header and start another one. The zero request count
// shows that the client refuses before the server sees a request, rather than sending a cleaned-up
// value.
TEST(HttpClient, RefusesHeaderInjection) {
  test::TestHttpServer server;
  auto r = get(server.url("/"));
  r.headers = {{"Cookie", "a=1\r\nX-Evil: 1"}};
  auto reply = HttpClient().send(r);
  EXPECT_EQ(reply.error, net::HttpErrorKind::other);
  EXPECT_EQ(server.request_count(), 0u);
}

// Repeated headers stay separate entries in arrival order, followed by the server's own
// Content-Length of 10 for "body bytes". Lookup by name ignores case and gives the first match, so
// SET-COOKIE finds s=1 and not t=2.
TEST(HttpClient, ReplyKeepsStatusHeadersInOrderAndBody) {
  test::TestHttpServer server;
  server.route(
      "GET", "/r",
      test::respond(418, {{"X-B", "2"}, {"x-a", "1"}, {"Set-Cookie", "s=1"}, {"Set-Cookie", "t=2"}}, "body bytes"));
  auto reply = HttpClient().send(get(server.url("/r")));
  ASSERT_TRUE(reply.ok()) << reply.error_text;
  EXPECT_EQ(reply.status, 418);
  EXPECT_EQ(reply.body, "body bytes");
  EXPECT_EQ(reply.url, server.url("/r"));
  net::HttpHeaders expected = {
      {"X-B", "2"}, {"x-a", "1"}, {"Set-Cookie", "s=1"}, {"Set-Cookie", "t=2"}, {"Content-Length", "10"}};
  EXPECT_EQ(reply.headers, expected);
  EXPECT_EQ(reply.header("SET-COOKIE"), "s=1");
  EXPECT_EQ(reply.header("missing"), std::nullopt);
}

TEST(HttpClient, StreamsChunksAsTheyArrive) {
  test::TestHttpServer server;
  server.route("POST", "/sse", test::respond_sse({"data: one\n\n", "data: two\n\n", "data: [DONE]\n\n"},
                                                 std::chrono::milliseconds(40)));
  auto r = get(server.url("/sse"));
  r.method = "POST";
  std::vector<std::string> chunks;
  int heads = 0;
  // Runs once, before any body chunk, with status and headers already filled in. Returning true
  // lets the transfer go on.
  r.on_head = [&](const net::HttpReply& head) {
    ++heads;
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-type"), "text/event-stream");
    EXPECT_TRUE(chunks.empty());
    return true;
  };
  // The view is copied into a string because the chunks are compared after the request has ended.
  // With this callback set, the body goes to it alone and reply.body stays empty.
  r.on_body = [&](std::string_view c) {
    chunks.emplace_back(c);
    return true;
  };
  auto reply = HttpClient().send(r);
  ASSERT_TRUE(reply.ok()) << reply.error_text;
  EXPECT_EQ(heads, 1);
  EXPECT_TRUE(reply.body.empty());
  // The pauses between events keep them apart on the wire.
  EXPECT_EQ(chunks, (std::vector<std::string>{"data: one\n\n", "data: two\n\n", "data: [DONE]\n\n"}));
}

// Returning false from either callback is a normal end, not a failure: ok() holds and stopped
// tells it apart from a complete reply.
TEST(HttpClient, CallbacksCanEndTheRequestEarly) {
  test::TestHttpServer server;
  server.route("GET", "/stall", test::stall_after("first"));
  {
    auto r = get(server.url("/stall"));
    std::string got;
    r.on_body = [&](std::string_view c) {
      got += c;
      return false;
    };
    auto reply = HttpClient().send(r);
    EXPECT_TRUE(reply.ok()) << reply.error_text;
    EXPECT_TRUE(reply.stopped);
    EXPECT_EQ(got, "first");
  }
  {
    auto r = get(server.url("/stall"));
    // Stopping at the head keeps the status but leaves the body empty.
    r.on_head = [](const net::HttpReply&) { return false; };
    auto reply = HttpClient().send(r);
    EXPECT_TRUE(reply.ok()) << reply.error_text;
    EXPECT_TRUE(reply.stopped);
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body.empty());
  }
}

// Each cap is tried on a reply that announces its length and on a chunked one that cannot, so the
// limit has to hold both up front and while bytes are being counted.
TEST(HttpClient, KeptBodyHasACapPerRequest) {
  test::TestHttpServer server;
  const std::string body(1500, 'b');
  server.route("GET", "/whole", test::respond(200, {}, body));
  server.route("GET", "/chunked",
               test::respond_chunked({body.substr(0, 300), body.substr(300)}, std::chrono::milliseconds(20)));
  // An empty request_cap leaves the client's cap in force; a set one replaces it in either
  // direction, raising 10 to 1500 or lowering the default to 1024. The cap is inclusive: 1500
  // bytes pass a cap of 1500 and fail one of 1499.
  struct Case {
    const char* name;
    std::size_t client_cap;
    std::optional<std::size_t> request_cap;
    std::string error;  // empty: the body comes back whole
  };
  const Case cases[] = {
      {"default cap", net::kDefaultMaxBody, {}, ""},
      {"client cap exactly the body", 1500, {}, ""},
      {"client cap one short", 1499, {}, "the reply body is larger than 1499 bytes"},
      {"request asks for more than the client", 10, 1500, ""},
      {"request asks for less than the client", net::kDefaultMaxBody, 1024, "the reply body is larger than 1 KiB"},
  };
  for (const auto& c : cases) {
    for (const char* path : {"/whole", "/chunked"}) {
      HttpClient client({.max_body = c.client_cap});
      auto r = get(server.url(path));
      r.max_body = c.request_cap;
      auto reply = client.send(r);
      if (c.error.empty()) {
        EXPECT_TRUE(reply.ok()) << c.name << path << reply.error_text;
        EXPECT_EQ(reply.body, body) << c.name << path;
      } else {
        EXPECT_EQ(reply.error, net::HttpErrorKind::too_large) << c.name << path;
        EXPECT_EQ(reply.error_text, c.error) << c.name << path;
        // Going over the cap gives no partial body, so a caller cannot mistake a truncated reply
        // for a whole one.
        EXPECT_TRUE(reply.body.empty()) << c.name << path;
      }
    }
  }
  // A streamed body is its receiver's to bound.
  auto r = get(server.url("/chunked"));
  // All 1500 bytes arrive despite this cap of 10, because it limits only what the client itself
  // keeps.
  r.max_body = 10;
  std::string streamed;
  r.on_body = [&](std::string_view chunk) {
    streamed += chunk;
    return true;
  };
  EXPECT_TRUE(HttpClient().send(r).ok());
  EXPECT_EQ(streamed, body);
}

// The server offers 1 MiB pieces without end, so only the client's cap can finish this. The sent
// count shows that the client really read up to the default 64 MiB, and the 200 MiB ceiling leaves
// room for buffers and the rest of the process while still catching unbounded growth.
TEST(HttpClient, EndlessBodyEndsAtTheCapInBoundedMemory) {
  test::TestHttpServer server;
  std::atomic<std::size_t> sent{0};
  server.route("GET", "/endless", test::respond_endless(std::string(std::size_t{1} << 20, 'x'), {}, &sent));
  auto reply = HttpClient().send(get(server.url("/endless")));
  EXPECT_EQ(reply.error, net::HttpErrorKind::too_large);
  EXPECT_EQ(reply.error_text, "the reply body is larger than 64 MiB");
  EXPECT_TRUE(reply.body.empty());
  EXPECT_GE(sent.load(), net::kDefaultMaxBody);
  EXPECT_LT(test::peak_resident_bytes(), std::size_t{200} << 20) << "resident now: " << test::resident_bytes();
}

TEST(HttpClient, RedirectPolicies) {
  test::TestHttpServer a, b;
  a.route("GET", "/same", test::redirect(302, "/target"));
  a.route("GET", "/cross", test::redirect(302, b.url("/target")));
  a.route("GET", "/same-then-cross", test::redirect(301, a.url("/cross")));
  a.route("GET", "/target", test::respond(200, {}, "a"));
  b.route("GET", "/target", test::respond(200, {}, "b"));
  // b_requests is a running total, since both servers live through the whole table: the last two
  // rows expect 1 and then 2. Adding or moving a row that reaches b changes the count for the rows
  // after it.
  struct Case {
    RedirectPolicy policy;
    const char* path;
    int status;
    const char* body;
    std::size_t b_requests;
  } cases[] = {
      {RedirectPolicy::none, "/same", 302, "", 0},
      {RedirectPolicy::none, "/cross", 302, "", 0},
      {RedirectPolicy::same_origin, "/same", 200, "a", 0},
      {RedirectPolicy::same_origin, "/cross", 302, "", 0},
      {RedirectPolicy::same_origin, "/same-then-cross", 302, "", 0},
      {RedirectPolicy::follow, "/same", 200, "a", 0},
      {RedirectPolicy::follow, "/cross", 200, "b", 1},
      {RedirectPolicy::follow, "/same-then-cross", 200, "b", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " policy " + std::to_string(static_cast<int>(c.policy)));
    auto r = get(a.url(c.path));
    r.redirects = c.policy;
    auto reply = HttpClient().send(r);
    ASSERT_TRUE(reply.ok()) << reply.error_text;
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(b.request_count(), c.b_requests);
    // A redirect that is not followed comes back as the reply itself, with Location kept so the
    // caller can decide. For /same-then-cross under same_origin, that is the second hop's
    // redirect.
    if (c.status == 302) {
      EXPECT_TRUE(reply.header("Location"));
    }
  }
}

TEST(HttpClient, RedirectsRewriteMethodAndKeepCookiesAtHome) {
  test::TestHttpServer a, b;
  a.route("POST", "/see-other", test::redirect(303, "/landing"));
  a.route("POST", "/temporary", test::redirect(307, "/landing"));
  a.route("POST", "/away", test::redirect(308, b.url("/landing")));
  HttpClient client;
  // Sets no redirect policy, so these cases also show that the default follows redirects, even to
  // another origin.
  auto post = [&](const char* path) {
    auto r = get(a.url(path));
    r.method = "POST";
    r.headers = {{"Content-Type", "text/plain"}, {"Cookie", "session=s"}};
    r.body = "payload";
    return client.send(r);
  };
  // Neither server has a /landing route; the 404 is just proof that the redirect was followed to
  // its end.
  ASSERT_EQ(post("/see-other").status, 404);
  ASSERT_EQ(post("/temporary").status, 404);
  ASSERT_EQ(post("/away").status, 404);
  auto as = a.requests();
  // Two requests each for /see-other and /temporary, and one for /away, whose second request goes
  // to b. The landings are therefore at indexes 1 and 3.
  ASSERT_EQ(as.size(), 5u);
  // 303: a GET without the body and its headers, cookie kept on the same origin.
  EXPECT_EQ(as[1].method, "GET");
  EXPECT_EQ(as[1].body, "");
  EXPECT_EQ(as[1].header("Content-Type"), std::nullopt);
  EXPECT_EQ(as[1].header("Cookie"), "session=s");
  // 307: the same request again.
  EXPECT_EQ(as[3].method, "POST");
  EXPECT_EQ(as[3].body, "payload");
  EXPECT_EQ(as[3].header("Cookie"), "session=s");
  // 308 to another origin: method and body kept, the cookie is not handed over.
  auto bs = b.requests();
  ASSERT_EQ(bs.size(), 1u);
  EXPECT_EQ(bs[0].method, "POST");
  EXPECT_EQ(bs[0].body, "payload");
  EXPECT_EQ(bs[0].header("Cookie"), std::nullopt);
}

TEST(HttpClient, RedirectLoopEnds) {
  test::TestHttpServer server;
  server.route("GET", "/loop", test::redirect(302, "/loop"));
  HttpClient client({.max_redirects = 3});
  auto reply = client.send(get(server.url("/loop")));
  EXPECT_EQ(reply.error, net::HttpErrorKind::other);
  EXPECT_NE(reply.error_text.find("too many redirects"), std::string::npos);
  // The first request plus three followed redirects makes four; the fourth redirect is reported as
  // an error instead of being followed.
  EXPECT_EQ(server.request_count(), 4u);
}

TEST(HttpClient, UsesProxyFromEnvironment) {
  test::TestHttpServer proxy;
  proxy.route("GET", "http://upstream.invalid/x", test::respond(200, {}, "via proxy"));
  // Puts the environment back when the test ends, also when an ASSERT returns early. Otherwise
  // later requests in this process could be sent to a proxy that is gone. Set each name only once,
  // as values are restored in the order they were saved.
  struct EnvGuard {
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    void set(const char* name, const char* value) {
      const char* old = std::getenv(name);
      // Copies the old value before the change, as the pointer from getenv may not survive setenv.
      // An unset variable is saved as nullopt, so it is unset again rather than left empty.
      saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      value ? setenv(name, value, 1) : unsetenv(name);
    }
    ~EnvGuard() {
      for (auto& [n, v] : saved) v ? setenv(n.c_str(), v->c_str(), 1) : unsetenv(n.c_str());
    }
  } env;
  env.set("http_proxy", proxy.origin().c_str());
  // Both spellings are cleared so that an exclusion list on the machine cannot bypass the proxy.
  env.set("no_proxy", nullptr);
  env.set("NO_PROXY", nullptr);
  // Names under .invalid never resolve, so the answer can only have come through the proxy, which
  // is sent the full URL as its target.
  auto reply = HttpClient().send(get("http://upstream.invalid/x"));
  ASSERT_TRUE(reply.ok()) << reply.error_text;
  EXPECT_EQ(reply.body, "via proxy");
  ASSERT_EQ(proxy.request_count(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, "http://upstream.invalid/x");
}

TEST(HttpClient, TalksToIpv6Loopback) {
  // Held in an optional because the constructor throws where IPv6 loopback cannot be used; the
  // test is then skipped, not failed.
  std::optional<test::TestHttpServer> server;
  try {
    server.emplace(test::TestHttpServer::Family::ipv6);
  } catch (const std::exception& e) {
    GTEST_SKIP() << e.what();
  }
  server->route("GET", "/", test::respond(200, {}, "six"));
  auto reply = HttpClient().send(get(server->url("/")));
  ASSERT_TRUE(reply.ok()) << reply.error_text;
  EXPECT_EQ(reply.body, "six");
  // The address keeps its brackets in Host, which separate its colons from the port's.
  EXPECT_EQ(server->requests()[0].header("Host"), "[::1]:" + std::to_string(server->port()));
}

// Scheme, host and port must all match. A missing port counts as the scheme's default, 80 or 443,
// and host case is ignored. Text that is not a URL has no origin, so it does not match even
// itself.
TEST(HttpClient, SameOrigin) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"http://example.com/a", "http://example.com:80/b?c", true},
      {"https://EXAMPLE.com/", "https://example.com:443", true},
      {"http://example.com/", "https://example.com/", false},
      {"http://example.com/", "http://example.com:8080/", false},
      {"http://example.com/", "http://www.example.com/", false},
      {"http://[::1]:3000/", "http://[::1]:3000/x", true},
      {"not a url", "not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(net::same_origin(c.a, c.b), c.same) << c.a << " vs " << c.b;
}
