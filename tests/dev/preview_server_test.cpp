// The static preview server over raw loopback sockets: replies byte for byte, the path rules, the
// change stamp.
#include "dev/preview_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dev/preview_http.hpp"
#include "dev/preview_stamp.hpp"
#include "support/loopback_connect.hpp"
#include "support/memory.hpp"
#include "support/slow_clients.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace vornix::dev {
namespace {
namespace fs = std::filesystem;

// Sends `request` as it is and answers every byte the server wrote until it closed.
std::string send_request(std::uint16_t port, const std::string& request) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "<no connection>";
  for (std::string_view rest = request; !rest.empty();) {
    ssize_t n = ::send(fd.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::shutdown(fd.get(), SHUT_WR);
  timeval tv{15, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  char buf[8192];
  while (true) {
    ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string reply(int status, std::string_view reason, std::string_view type, std::string_view body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\nContent-Type: " + std::string(type) +
         "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + std::string(body);
}

std::string status_line(const std::string& raw) { return raw.substr(0, raw.find("\r\n")); }
std::string body_of(const std::string& raw) {
  auto at = raw.find("\r\n\r\n");
  return at == std::string::npos ? "" : raw.substr(at + 4);
}

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kText = "text/plain; charset=utf-8";

class PreviewServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One server for the suite (servers run until the program ends); each test points it at its
    // own folder.
    auto started = start_preview_server(fs::path());
    ASSERT_TRUE(started) << started.error();
    server_ = new StartedPreview(std::move(*started));
  }
  void SetUp() override { ASSERT_TRUE(server_->root->set(root.path())); }

  std::string get(const std::string& target, const std::string& method = "GET") {
    return send_request(port(),
                        method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n\r\n");
  }
  static std::uint16_t port() { return server_->port; }

  test::TempDir root;
  static inline StartedPreview* server_ = nullptr;
};

TEST_F(PreviewServer, HostMustNameTheServersOwnAddress) {
  root.write("index.html", "hi");
  const std::string p = std::to_string(port());
  const std::string other = std::to_string(port() == 65535 ? 1 : port() + 1);
  const std::string forbidden = reply(403, "Forbidden", kText, "forbidden");
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Host: LOCALHOST:" + p, true},      {"host:  127.0.0.1:" + p + " ", true},
      {"Host: 127.0.0.1", false},          {"Host: localhost:" + other, false},
      {"X-Host: 127.0.0.1:" + p, false},   {"Host: 127.0.0.1:" + p + ".evil", false},
  };
  for (const auto& [line, served] : cases) {
    const std::string raw = send_request(port(), "GET / HTTP/1.1\r\n" + line + "\r\n\r\n");
    if (served) EXPECT_EQ(status_line(raw), "HTTP/1.1 200 OK") << line;
    else EXPECT_EQ(raw, forbidden) << line;
  }
  // Only the first Host header counts.
  EXPECT_EQ(send_request(port(), "GET / HTTP/1.1\r\nHost: evil\r\nHost: 127.0.0.1:" + p + "\r\n\r\n"), forbidden);
  // The host check comes before the method check.
  EXPECT_EQ(send_request(port(), "POST / HTTP/1.1\r\n\r\n"), forbidden);
}

TEST_F(PreviewServer, MethodsAndHead) {
  const std::string page = "<html><body>x</body></html>";
  root.write("index.html", page);
  const std::string refused = reply(405, "Method Not Allowed", kText, "method not allowed");
  EXPECT_EQ(get("/", "get"), refused);
  EXPECT_EQ(get("/", "POST"), refused);
  EXPECT_EQ(get("/", "OPTIONS"), refused);
  // HEAD: GET's head, the script counted in the length, no body.
  const std::string full = reply(200, "OK", kHtml, inject_live_reload(page));
  EXPECT_EQ(get("/", "HEAD"), full.substr(0, full.find("\r\n\r\n") + 4));
  EXPECT_NE(full.find("Content-Length: " + std::to_string(page.size() + 301) + "\r\n"), std::string::npos);
  EXPECT_EQ(get("/index.html"), full);
}

TEST_F(PreviewServer, LiveReloadScriptPlacement) {
  const std::string script(kLiveReloadScript);
  ASSERT_EQ(script.size(), 301u);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<p>a</body><p>b</BODY></html>", "<p>a</body><p>b" + script + "</BODY></html>"},
      {"<p>no end", "<p>no end" + script},
      {"", script},
      {"</bOdY>", script + "</bOdY>"},
      // The search goes back from '<' to '<': one after the tag, one just before it, a tag cut off.
      {"x</body><", "x" + script + "</body><"},
      {"<</BODY>>", "<" + script + "</BODY>>"},
      {"<p></body", "<p></body" + script},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(inject_live_reload(in), out) << in;
  // Served: "/" is the root's index.html with the script before the last body end.
  root.write("index.html", cases[0].first);
  EXPECT_EQ(body_of(get("/")), cases[0].second);
  // Other types are sent as they are.
  root.write("app.js", "</body>");
  EXPECT_EQ(get("/app.js"), reply(200, "OK", "text/javascript; charset=utf-8", "</body>"));
}

// What a GET of a large file gave: the head, and the body's length and last byte, without keeping
// the body.
struct Fetched {
  std::string head;
  std::uint64_t body_bytes = 0;
  char last = 0;
};

Fetched fetch_counting(std::uint16_t port, const std::string& target) {
  Fetched f;
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return f;
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
  if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return f;
  timeval tv{30, 0};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::vector<char> buf(1 << 20);
  bool in_body = false;
  while (true) {
    ssize_t n = ::recv(fd.get(), buf.data(), buf.size(), 0);
    if (n <= 0) break;
    std::string_view got(buf.data(), static_cast<std::size_t>(n));
    if (!in_body) {
      f.head.append(got);
      const auto end = f.head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      got = std::string_view(f.head).substr(end + 4);
      f.body_bytes = got.size();
      if (!got.empty()) f.last = got.back();
      f.head.resize(end + 4);
      in_body = true;
      continue;
    }
    f.body_bytes += got.size();
    f.last = got.back();
  }
  return f;
}

TEST_F(PreviewServer, LargeFilesGoOutInPiecesWithBoundedMemory) {
  // 1 GiB, sparse but for its last byte; three clients at once.
  constexpr std::uint64_t kSize = std::uint64_t{1} << 30;
  {
    UniqueFd big(::open((root.path() / "big.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(big);
    ASSERT_EQ(::pwrite(big.get(), "z", 1, static_cast<off_t>(kSize - 1)), 1);
  }
  test::reset_peak_resident();
  const std::size_t before = test::resident_bytes();
  std::vector<Fetched> got(3);
  std::vector<std::thread> clients;
  for (auto& g : got) clients.emplace_back([&g] { g = fetch_counting(port(), "/big.bin"); });
  for (auto& t : clients) t.join();
  const std::size_t peak = test::peak_resident_bytes();
  for (const auto& g : got) {
    EXPECT_EQ(g.head, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                          std::to_string(kSize) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(g.body_bytes, kSize);
    EXPECT_EQ(g.last, 'z');
  }
  // The pieces are small and few: well under 20 MB for all three together.
  EXPECT_LT(peak - std::min(peak, before), std::size_t{20} << 20) << "before " << before << ", peak " << peak;
  std::printf("three 1 GiB replies: resident %zu MB before, peak %zu MB\n", before >> 20, peak >> 20);

  // An HTML page over the size read whole goes out as it is, without the script.
  std::string page = "<html><body>" + std::string(5 << 20, 'p') + "</body></html>";
  root.write("huge.html", page);
  const Fetched html = fetch_counting(port(), "/huge.html");
  EXPECT_NE(html.head.find("Content-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
                           "\r\n"),
            std::string::npos)
      << html.head;
  EXPECT_EQ(html.body_bytes, page.size());
}

// Small files are answered on the accept loop and larger ones on a thread: either way a reply is
// the same bytes, for GET and HEAD, with many clients at once that read only after the others asked.
TEST_F(PreviewServer, RepliesAreTheSameOnEitherSideOfTheSmallFileSize) {
  constexpr std::size_t kSmall = 64 * 1024;
  std::vector<std::pair<std::string, std::string>> files;  // target, expected reply
  for (std::size_t size : {kSmall - 1, kSmall, kSmall + 1}) {
    std::string body(size, 'j');
    body.back() = '\n';
    const std::string name = "f" + std::to_string(size) + ".js";
    root.write(name, body);
    files.emplace_back("/" + name, reply(200, "OK", "text/javascript; charset=utf-8", body));
    const std::string page = "<html><body>" + std::string(size - 26, 'p') + "</body></html>";
    root.write("p" + std::to_string(size) + ".html", page);
    files.emplace_back("/p" + std::to_string(size) + ".html", reply(200, "OK", kHtml, inject_live_reload(page)));
  }
  const std::string p = std::to_string(port());
  std::vector<std::pair<UniqueFd, std::string>> clients;  // connection, expected
  for (int round = 0; round < 4; ++round) {
    for (const auto& [target, expected] : files) {
      for (const std::string method : {"GET", "HEAD"}) {
        UniqueFd fd = test::connect_loopback(port());
        ASSERT_TRUE(fd);
        const std::string request = method + " " + target + " HTTP/1.1\r\nHost: localhost:" + p + "\r\n\r\n";
        ASSERT_EQ(::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        clients.emplace_back(std::move(fd),
                             method == "GET" ? expected : expected.substr(0, expected.find("\r\n\r\n") + 4));
      }
    }
  }
  for (auto& [fd, expected] : clients) {
    timeval tv{30, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string got;
    char buf[16384];
    for (ssize_t n; (n = ::recv(fd.get(), buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    EXPECT_EQ(got.size(), expected.size()) << expected.substr(0, 120);
    EXPECT_TRUE(got == expected) << expected.substr(0, 120);
  }
}

// A page too large to be read whole into its reply gets the script from its file, read back from
// its end a piece at a time (a small one, then 64 KiB ones): the same bytes as the script put into
// the whole page, wherever the last "</body>" lies against those pieces.
TEST_F(PreviewServer, ScriptGoesBeforeTheLastBodyTagOfALargePage) {
  constexpr std::size_t kSize = 3 * 64 * 1024 + 100;
  constexpr std::size_t kFirstCut = kSize - 4096;     // where the first piece read begins
  constexpr std::size_t kCut = kFirstCut - 64 * 1024;  // and the second
  const auto page_with = [](std::vector<std::pair<std::size_t, std::string>> tags) {
    std::string page(kSize, 'p');
    for (const auto& [at, tag] : tags) page.replace(at, tag.size(), tag);
    return page;
  };
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"across the first cut", page_with({{kFirstCut - 3, "</body>"}})},
      {"starting at the first cut", page_with({{kFirstCut, "</body>"}})},
      {"across the cut", page_with({{kCut - 3, "</body>"}})},
      {"ending at the cut", page_with({{kCut - 7, "</body>"}})},
      {"starting at the cut", page_with({{kCut, "</body>"}})},
      {"upper case, at the end", page_with({{kSize - 7, "</BODY>"}})},
      {"the last of two", page_with({{10, "</body>"}, {kSize - 50, "</Body>"}})},
      {"at the start", page_with({{0, "</body>"}})},
      {"none", page_with({{100, "</bod>"}})},
  };
  for (const auto& [name, page] : cases) {
    root.write("large.html", page);
    const std::string expected = reply(200, "OK", kHtml, inject_live_reload(page));
    EXPECT_TRUE(get("/large.html") == expected) << name;
    EXPECT_EQ(get("/large.html", "HEAD"), expected.substr(0, expected.find("\r\n\r\n") + 4)) << name;
  }
}

// True once this process (the server runs in it) has `path` open.
bool have_open(const fs::path& path) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(e.path(), link_ec) == path) return true;
  }
  return false;
}

TEST_F(PreviewServer, HtmlThatGrowsWhileServedIsReadOnlyToItsCheckedSize) {
  // Just under the size read whole; a build "writes" 64 MiB more (sparse) once the server has
  // the file open and is reading it.
  const std::string page = "<html><body>" + std::string((4 << 20) - 4096, 'p') + "</body></html>";
  root.write("grow.html", page);
  const Fetched whole = fetch_counting(port(), "/grow.html");
  ASSERT_GT(whole.body_bytes, page.size());
  constexpr off_t kGrown = off_t{64} << 20;
  for (int trial = 0; trial < 3; ++trial) {
    root.write("grow.html", page);
    std::atomic<bool> done{false};
    std::thread grower([&] {
      while (!done && !have_open(root.path() / "grow.html")) std::this_thread::yield();
      if (!done) ASSERT_EQ(::truncate((root.path() / "grow.html").c_str(), kGrown), 0);
    });
    test::reset_peak_resident();
    const std::size_t before = test::resident_bytes();
    const Fetched got = fetch_counting(port(), "/grow.html");
    done = true;
    grower.join();
    const std::size_t peak = test::peak_resident_bytes();
    // Either the page as it was checked, with the script, or (grown before the check) the grown
    // file as it is; never a page read on past its check.
    const bool as_checked = got.body_bytes == whole.body_bytes;
    const bool grown = got.body_bytes == static_cast<std::uint64_t>(kGrown) &&
                       got.head.find("Content-Length: " + std::to_string(kGrown) + "\r\n") != std::string::npos;
    EXPECT_TRUE(as_checked || grown) << got.head << got.body_bytes;
    EXPECT_LT(peak - std::min(peak, before), std::size_t{48} << 20) << "before " << before << ", peak " << peak;
  }
}

TEST_F(PreviewServer, FoldersRedirectOrServeTheirIndex) {
  root.write("sub/index.html", "sub page");
  fs::create_directories(root / "empty");
  EXPECT_EQ(get("/sub?x=1#f"),
            "HTTP/1.1 301 Moved Permanently\r\nLocation: /sub/\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(body_of(get("/sub/?x=1")), inject_live_reload("sub page"));
  EXPECT_EQ(body_of(get("//sub//")), inject_live_reload("sub page"));
  EXPECT_EQ(status_line(get("/empty/")), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(get("/sub", "HEAD"), get("/sub"));
}

// A build replaces the served folder rather than its files (moved aside or deleted, then made
// anew): the next request is served from the new folder, never from the one it replaced.
TEST_F(PreviewServer, AFolderReplacedByARebuildIsServedFresh) {
  const fs::path dist = root / "dist";
  const std::string large(100 * 1024, 'b');  // past the size read whole: sent from its file
  root.write("dist/app.js", "first");
  root.write("dist/old.js", "old");
  root.write("dist/large.js", large);
  ASSERT_TRUE(server_->root->set(dist));
  ASSERT_EQ(body_of(get("/app.js")), "first");
  ASSERT_EQ(body_of(get("/large.js")), large);
  fs::rename(dist, root / "dist-old");
  root.write("dist/app.js", "second");
  root.write("dist/large.js", std::string(large.size(), 'c'));
  EXPECT_EQ(body_of(get("/app.js")), "second");
  EXPECT_EQ(body_of(get("/large.js")), std::string(large.size(), 'c'));
  EXPECT_EQ(status_line(get("/old.js")), "HTTP/1.1 404 Not Found");
  fs::remove_all(dist);
  EXPECT_EQ(status_line(get("/app.js")), "HTTP/1.1 404 Not Found");
  root.write("dist/app.js", "third");
  EXPECT_EQ(body_of(get("/app.js")), "third");
}

TEST_F(PreviewServer, PathRules) {
  root.write("index.html", "i");
  root.write(".env", "secret");
  root.write(".git/config", "secret");
  root.write("node_modules/x.js", "dep");
  root.write("with space.txt", "spaced");
  root.write("a+b.txt", "plus");
  root.write("a%b.txt", "pct");
  root.write("a\\b", "backslash");
  root.write("a:b", "colon");
  root.write("sub/page.txt", "p");
  test::TempDir outside;
  outside.write("secret.txt", "outside");
  fs::create_symlink(outside / "secret.txt", root / "link.txt");
  fs::create_symlink(root / "sub/page.txt", root / "inner.txt");
  // Relative links that stay inside, even by way of "..", are followed.
  fs::create_symlink("sub/page.txt", root / "rel.txt");
  fs::create_symlink("../a+b.txt", root / "sub/up.txt");
  fs::create_symlink("sub", root / "subdir");
  root.write("sub/index.html", "sub index");
  ASSERT_EQ(::mkfifo((root / "pipe.txt").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", (root / "zero.txt").c_str()), 0);
  const std::vector<std::pair<std::string, std::string>> served = {
      {"/with%20space.txt", "spaced"}, {"/a+b.txt", "plus"}, {"/a%25b.txt", "pct"},
      {"/sub/page.txt?q=..", "p"},     {"/sub/page.txt#x", "p"},  {"/inner.txt", "p"},
      {"/rel.txt", "p"},               {"/sub/up.txt", "plus"},   {"/sub/page.txt/", "p"},
  };
  EXPECT_NE(body_of(get("/subdir/")).find("sub index"), std::string::npos);
  EXPECT_EQ(status_line(get("/subdir")), "HTTP/1.1 301 Moved Permanently");
  for (const auto& [target, body] : served) EXPECT_EQ(body_of(get(target)), body) << target;
  for (const char* target : {"/.env", "/.git/config", "/%2egit/config", "/..", "/../secret.txt", "/%2e%2e/secret.txt",
                             "/sub/%2E%2E/index.html", "/node_modules/x.js", "/a%5Cb", "/a%5cb", "/a%3Ab", "/a:b",
                             "/a%00b", "/%zz", "/%2", "/%ff", "/link.txt", "/pipe.txt", "/zero.txt", "index.html", "",
                             "*", "/missing"}) {
    EXPECT_EQ(status_line(get(target)), "HTTP/1.1 404 Not Found") << target;
  }
}

TEST_F(PreviewServer, NotFoundPage) {
  const std::string head =
      "<!doctype html><meta charset=utf-8><title>404</title><body style=\"font:14px -apple-system,'Segoe UI',"
      "sans-serif;color:#71717a;padding:24px\"><b style=\"color:#09090b\">404</b> · 파일이 없어요: <code>";
  EXPECT_EQ(get("/%3Cb%3E%20&%22x%22.html?q=%3C"),
            reply(404, "Not Found", kHtml,
                  head + "/&lt;b&gt; &amp;&quot;x&quot;.html</code>" + std::string(kLiveReloadScript)));
  // A broken encoding shows an empty code element.
  EXPECT_EQ(body_of(get("/%zz")), head + "</code>" + std::string(kLiveReloadScript));
  EXPECT_EQ(get("/nothing", "HEAD"), [&] {
    auto full = get("/nothing");
    return full.substr(0, full.find("\r\n\r\n") + 4);
  }());
}

TEST_F(PreviewServer, HeadLimitAndBrokenConnections) {
  root.write("index.html", "i");
  const std::string too_large = reply(431, "Request Header Fields Too Large", kText, "request too large");
  EXPECT_EQ(send_request(port(), std::string(32'769, 'a')), too_large);
  // A head that ends past the limit is still too large: the size is checked first.
  EXPECT_EQ(send_request(port(), "GET / HTTP/1.1\r\nX: " + std::string(32'800, 'a') + "\r\n\r\n"), too_large);
  // One byte under the limit and then the end of the stream: closed without a reply.
  EXPECT_EQ(send_request(port(), std::string(32'768, 'a')), "");
  EXPECT_EQ(send_request(port(), "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\n"), "");
  // A head just within the limit is served.
  const std::string host = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) + "\r\nX: ";
  EXPECT_EQ(status_line(send_request(port(), host + std::string(32'768 - host.size() - 4, 'a') + "\r\n\r\n")),
            "HTTP/1.1 200 OK");
}

// More slow heads than the server has threads: a whole request is still answered while they trickle.
TEST_F(PreviewServer, TricklingHeadsDoNotStarveWholeRequests) {
  root.write("index.html", "i");
  test::TricklingClients slow(port(), 70, std::chrono::milliseconds(100), "GET / HTTP/1.1\r\nX-Slow: ");
  ASSERT_TRUE(test::wait_until([&] { return slow.bytes_sent() >= 70 * 5; }));
  EXPECT_EQ(status_line(get("/index.html")), "HTTP/1.1 200 OK");
}

// More clients than the server has threads ask for a large file or a large page (which takes the
// script) and never read, beside others that connect and never send a request: while they hold,
// a large file and the stamp are still answered, and each of those that never read is cut off
// (with a reset, the reply not being whole) once it has taken nothing for a while. Neither the
// file nor the page is held per client.
TEST_F(PreviewServer, ClientsThatNeverReadHoldNoThread) {
  constexpr std::uint64_t kSize = std::uint64_t{48} << 20;
  {
    UniqueFd big(::open((root.path() / "big.bin").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_TRUE(big);
    ASSERT_EQ(::pwrite(big.get(), "z", 1, static_cast<off_t>(kSize - 1)), 1);
  }
  root.write("big.html", "<html><body>" + std::string((4 << 20) - 64, 'p') + "</body></html>");
  root.write("app.js", std::string(1 << 20, 'a'));
  root.write("index.html", "i");
  const std::string p = std::to_string(port());
  test::reset_peak_resident();
  const std::size_t before = test::resident_bytes();
  std::vector<UniqueFd> silent;
  for (int i = 0; i < 40; ++i) {
    silent.push_back(test::connect_loopback(port()));
    ASSERT_TRUE(silent.back());
  }
  std::vector<UniqueFd> stalled;
  for (int i = 0; i < 140; ++i) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(fd);
    // A small window, so each holds little of the file in the kernel.
    const int window = 16 * 1024;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const std::string request =
        std::string(i % 2 ? "GET /big.html" : "GET /big.bin") + " HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\n\r\n";
    ASSERT_EQ(::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    stalled.push_back(std::move(fd));
  }
  // Every one of them has its reply under way.
  ASSERT_TRUE(test::wait_until(
      [&] {
        return std::all_of(stalled.begin(), stalled.end(), [](const UniqueFd& fd) {
          pollfd q{fd.get(), POLLIN, 0};
          return ::poll(&q, 1, 0) > 0;
        });
      }));
  const Fetched file = fetch_counting(port(), "/app.js");
  EXPECT_EQ(file.body_bytes, std::uint64_t{1} << 20) << file.head;
  EXPECT_EQ(status_line(get("/__vornix/stamp")), "HTTP/1.1 200 OK");
  // The file and the page are sent from the page cache: the server holds none of them.
  const std::size_t peak = test::peak_resident_bytes();
  EXPECT_LT(peak - std::min(peak, before), std::size_t{20} << 20) << "before " << before << ", peak " << peak;
  // They are cut off, never given the whole file.
  EXPECT_TRUE(test::wait_until(
      [&] {
        return std::all_of(stalled.begin(), stalled.end(), [](const UniqueFd& fd) {
          pollfd q{fd.get(), 0, 0};
          return ::poll(&q, 1, 0) > 0 && (q.revents & (POLLHUP | POLLERR));
        });
      }));
  for (auto& fd : stalled) {
    std::uint64_t got = 0;
    char buf[65536];
    ssize_t n;
    while ((n = ::recv(fd.get(), buf, sizeof buf, MSG_DONTWAIT)) > 0) got += static_cast<std::uint64_t>(n);
    EXPECT_LT(got, std::uint64_t{4} << 20);
    EXPECT_EQ(n < 0 ? errno : 0, ECONNRESET);
  }
}

TEST_F(PreviewServer, PoisonedRootServesNothing) {
  auto poisoned = start_preview_server(root.path());
  ASSERT_TRUE(poisoned);
  root.write("index.html", "i");
  poisoned->root->poison();
  EXPECT_FALSE(poisoned->root->set(root.path()));
  const std::string p = std::to_string(poisoned->port);
  EXPECT_EQ(status_line(send_request(poisoned->port, "GET / HTTP/1.1\r\nHost: localhost:" + p + "\r\n\r\n")),
            "HTTP/1.1 404 Not Found");
}

TEST_F(PreviewServer, MimeByLastExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.html", "text/html; charset=utf-8"},   {"a.HTM", "text/html; charset=utf-8"},
      {"P.JPG", "image/jpeg"},                  {"a.tar.gz", "application/octet-stream"},
      {"README", "application/octet-stream"},   {".hidden", "application/octet-stream"},
      {".x.css", "text/css; charset=utf-8"},    {"x.", "application/octet-stream"},
      {"f.woff2", "font/woff2"},                {"f.woff", "font/woff"},
      {"m.webmanifest", "application/manifest+json; charset=utf-8"},
      {"a.tsx", "text/plain; charset=utf-8"},   {"a.\xff", "application/octet-stream"},
      {"dir.js/file", "application/octet-stream"}, {"x.mjs", "text/javascript; charset=utf-8"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(mime_for_path(name), type) << name;
}

// utimensat to a fixed time, so the change never depends on the clock's resolution.
void touch(const fs::path& p, long seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

TEST_F(PreviewServer, Stamp) {
  root.write("index.html", "i");
  root.write("src/app.js", "a");
  root.write("node_modules/dep/index.js", "d");
  root.write(".cache/x", "c");
  root.write("sub/dist/out.js", "o");
  const auto stamp = preview_stamp(root.path());
  EXPECT_EQ(preview_stamp(root.path()), stamp);
  const std::string raw = get("/__vornix/stamp?t=1");
  EXPECT_EQ(raw, reply(200, "OK", kText, std::to_string(stamp)));

  for (const char* ignored : {"node_modules/dep/index.js", ".cache/x", "sub/dist/out.js"}) {
    touch(root / ignored, 1000);
    root.write(std::string(ignored) + ".new", "n");
    EXPECT_EQ(preview_stamp(root.path()), stamp) << ignored;
  }
  touch(root / "src/app.js", 1000);
  const auto touched = preview_stamp(root.path());
  EXPECT_NE(touched, stamp);
  root.write("src/added.js", "");
  EXPECT_NE(preview_stamp(root.path()), touched);
}

TEST_F(PreviewServer, StampCountsOnlyTheFirstEntries) {
  // The root is the first entry; 5,000 files make 5,001 entries.
  for (int i = 0; i < 5000; ++i) root.write("f" + std::to_string(i), "");
  std::vector<std::string> order;
  DIR* dir = ::opendir(root.path().c_str());
  ASSERT_TRUE(dir);
  while (const dirent* e = ::readdir(dir))
    if (e->d_name[0] != '.') order.emplace_back(e->d_name);
  ::closedir(dir);
  ASSERT_EQ(order.size(), 5000u);
  const auto stamp = preview_stamp(root.path());
  touch(root / order.back(), 1000);
  EXPECT_EQ(preview_stamp(root.path()), stamp);
  touch(root / order[order.size() - 2], 1000);
  EXPECT_NE(preview_stamp(root.path()), stamp);
}

TEST_F(PreviewServer, MappedPathsStayBelowTheRoot) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"/", ""}, {"/a/b.txt?x", "a/b.txt"}, {"//a///b/", "a/b"}, {"/a%2Fb", "a/b"}, {"/%E2%82%AC", "€"},
      {"/a/./b", std::nullopt}, {"/a%2F..%2Fb", std::nullopt}, {"/node_modules", std::nullopt},
      {"/Node_Modules", "Node_Modules"}, {"?/a", std::nullopt}, {"http://x/a", std::nullopt},
  };
  for (const auto& [target, rel] : cases) {
    auto mapped = map_preview_target(target);
    EXPECT_EQ(mapped ? std::optional(mapped->relative.string()) : std::nullopt, rel) << target;
  }
}

TEST(PreviewCommand, QuotingScriptsAndInstall) {
  test::TempDir tmp;
  struct Case {
    std::string folder, package;
    bool modules_dir;
    std::string expected_tail;
  };
  const std::vector<Case> cases = {
      {"it's", R"({"scripts":{"dev":"vite"}})", true, "npm run dev"},
      {"start only", R"({"scripts":{"start":"node ."}})", true, "npm run start"},
      {"dev number", R"({"scripts":{"dev":1,"start":"node ."}})", false, "npm install && npm run start"},
      {"none", "", false, "npm install && npm run dev"},
      {"bad json", "{", true, "npm run dev"},
      {"a\\b && c", R"({"scripts":{"dev":"x"}})", false, "npm install && npm run dev"},
  };
  for (const auto& c : cases) {
    const fs::path dir = tmp / c.folder;
    fs::create_directories(dir);
    if (!c.package.empty()) tmp.write(c.folder + "/package.json", c.package);
    if (c.modules_dir) fs::create_directories(dir / "node_modules");
    std::string quoted = dir.string();
    for (std::size_t at = 0; (at = quoted.find('\'', at)) != std::string::npos; at += 4) quoted.replace(at, 1, "'\\''");
    EXPECT_EQ(preview_command(dir), "cd '" + quoted + "' && " + c.expected_tail) << c.folder;
  }
  // node_modules as a file: the install is still needed.
  tmp.write("file modules/node_modules", "");
  EXPECT_EQ(preview_command(tmp / "file modules"),
            "cd '" + (tmp / "file modules").string() + "' && npm install && npm run dev");
  EXPECT_EQ(preview_command(tmp / "it's").substr(0, 3 + tmp.path().string().size() + 1), "cd '" + tmp.path().string());
  EXPECT_NE(preview_command(tmp / "it's").find("/it'\\''s' && "), std::string::npos);
}

}  // namespace
}  // namespace vornix::dev
