// fetch_url against a loopback server, and html_to_text on its own.
#include "agent/tools/html_to_text.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "agent/tools/command_tools.hpp"
#include "net/http_client.hpp"
#include "local-platform/http_server.hpp"

namespace vornix::agent::tools {
namespace {

using namespace std::chrono_literals;

// Compares whole outputs, so the final newline counts: text that leaves something ends in exactly
// one, while empty input or bare markup gives an empty string.
TEST(HtmlToText, ReadableTextOfPages) {
  struct Case {
    const char* name;
    std::string html, text;
  };
  // Line breaks come from closing block tags, br and hr, not from opening tags, so "g<p>h" joins
  // to "gh". A hidden element goes up to its nearest end tag, which is why the 4 between two style
  // elements survives. References are replaced with &amp; first: "&amp;lt;" becomes "&lt;" and
  // then "<". Those not in the converter's set, such as &euro;, stay as written.
  const Case cases[] = {
      {"paragraphs", "<p>a</p><p>b</p>", "a\nb\n"},
      {"blank lines squeezed", "<div>a</div>\n\n\n<div>b</div>", "a\n\nb\n"},
      {"blank start kept once", "\n \n\t\n<p>x", "\nx\n"},
      {"lines trimmed, CRLF", "  a  \r\n\r\n\u3000b\u00a0\r\n", "a\n\nb\n"},
      {"script with markup goes whole",
       "<script>if (a<b) document.write('<p>x</p>')</script>ok<SCRIPT type=\"m\">\n<b>y</b>\n</SCRIPT\n>!",
       "ok!\n"},
      {"each hidden kind, up to its nearest end",
       "<head><title>T</title></head><style>p{}</style>1<noscript>n</noscript>2<svg><text>s</text></svg>3"
       "<style>a</style>4<style>b</style>",
       "1234\n"},
      {"word boundary", "<scripts>kept</scripts> <header>h</header>", "kept h\n"},
      {"unclosed script is only a tag", "<script>x", "x\n"},
      {"line-breaking tags", "a<br/>b<BR>c< hr class=x>d</LI >e</h6>f</Table>g<p>h", "a\nb\nc\nd\ne\nf\ngh\n"},
      {"tags across lines", "<a\nhref=\"x\">link</a>", "link\n"},
      {"lone less-than", "1 < 2", "1 < 2\n"},
      {"references in order", "&amp;lt; &lt;b&gt; &quot;q&quot; &#39;s&apos; a&nbsp;b &euro; &#x41;",
       "< <b> \"q\" 's' a b &euro; &#x41;\n"},
      {"empty", "", ""},
      {"only markup", "<html><body></body></html>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(html_to_text(c.html), c.text);
  }
}

class FetchUrlTest : public ::testing::Test {
 protected:
  // The client is set up like a run's, with a user agent and a cookie of its own, so that the
  // header test can tell whether either of them leaks into a page request.
  FetchUrlTest() {
    net::HttpClient::Settings run_client;
    run_client.user_agent = "Vornix/0.2.15";
    run_client.connect_timeout = 10s;
    run_client.read_timeout = 180s;
    settings.client = std::make_shared<const net::HttpClient>(run_client);
    settings.cookie = "session=secret";
  }
  ToolOutcome fetch(const std::string& url) { return fetch_url_tool(url, settings); }

  test::TestHttpServer server;
  RunSettings settings;
};

TEST_F(FetchUrlTest, HeaderLineAndPageText) {
  struct Case {
    const char* name;
    test::Handler reply;
    std::string line_end;  // after the address: " ({status}, {type})"
    std::string page;
    bool ok;
  };
  // The type is lower-cased and cut at the semicolon; a blank before it stays in the header line
  // but does not stop the page from counting as HTML. Without a readable type the start of the
  // body decides, after leading blanks: a doctype in any case, or "<html" in lower case. An error
  // status makes ok false but keeps the page text. Bytes that are not UTF-8 each become U+FFFD
  // here, as with the three in the picture.
  const Case cases[] = {
      {"html by type, capitals and charset",
       test::respond(200, {{"Content-Type", "TEXT/HTML; Charset=UTF-8"}}, "<p>Hi</p>"), " (200, text/html)", "Hi",
       true},
      {"blank before the semicolon", test::respond(200, {{"Content-Type", "text/html ; charset=utf-8"}}, "<b>x</b>"),
       " (200, text/html )", "x", true},
      {"not found keeps its text", test::respond(404, {{"Content-Type", "text/plain"}}, "  gone\n"),
       " (404, text/plain)", "gone", false},
      {"server error", test::respond(500, {{"Content-Type", "text/html"}}, "<h1>Oops</h1>"), " (500, text/html)",
       "Oops", false},
      {"no type, doctype in any case", test::respond(200, {}, " \n<!DocType HTML><p>x</p>"), " (200, unknown type)",
       "x", true},
      {"no type, lower-case html tag", test::respond(200, {}, "\t<html><p>x</p></html>"), " (200, unknown type)", "x",
       true},
      {"no type, capital HTML tag stays", test::respond(200, {}, "<HTML><p>x</p></HTML>"), " (200, unknown type)",
       "<HTML><p>x</p></HTML>", true},
      {"empty type", test::respond(200, {{"Content-Type", ""}}, "<p>x</p>"), " (200, unknown type)", "<p>x</p>", true},
      {"unreadable type", test::respond(200, {{"Content-Type", "text/html\xC3\xA9"}}, "<p>x</p>"),
       " (200, unknown type)", "<p>x</p>", true},
      {"json as it is", test::respond(200, {{"Content-Type", "application/json"}}, "{\"a\": \"<p>\"}"),
       " (200, application/json)", "{\"a\": \"<p>\"}", true},
      {"binary", test::respond(200, {{"Content-Type", "image/png"}}, std::string("\x89PNG\r\n\x1a\n\xff\xd8IEND", 14)),
       " (200, image/png)", "\xEF\xBF\xBDPNG\r\n\x1a\n\xEF\xBF\xBD\xEF\xBF\xBDIEND", true},
      {"empty page", test::respond(204, {{"Content-Type", "text/plain"}}), " (204, text/plain)", "", true},
      {"redirect followed, address as asked", test::redirect(302, "/final"), " (200, text/plain)", "arrived", true},
  };
  // Target of the redirect case. The header line then shows the final status and type, but the
  // address that was asked for.
  server.route("GET", "/final", test::respond(200, {{"Content-Type", "text/plain"}}, "arrived"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the previous case's reply at the same path, so the expected address stays the same
    // throughout.
    server.route("GET", "/page", c.reply);
    auto outcome = fetch(server.url("/page"));
    // The newline after the header line is there even when the page is empty, as in the 204 case.
    EXPECT_EQ(outcome.text, server.url("/page") + c.line_end + "\n" + c.page);
    EXPECT_EQ(outcome.ok, c.ok);
    EXPECT_FALSE(outcome.attachment);
  }
  // Only its own user agent; never the run's cookie.
  const auto sent = server.requests().front();
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.header("User-Agent"), "Vornix desktop (student coding agent)");
  EXPECT_EQ(sent.header("Cookie"), std::nullopt);
}

TEST_F(FetchUrlTest, AddressesThatAreNotFetched) {
  struct Case {
    std::string url, text;
  };
  const Case cases[] = {
      {"", "not a URL: "},
      {"example.com", "not a URL: example.com"},
      {"  example.com/a b ", "not a URL:   example.com/a b "},
      {"ftp://example.com/x", "only http(s) pages can be fetched: ftp://example.com/x"},
      {" file:///etc/passwd", "only http(s) pages can be fetched:  file:///etc/passwd"},
      {"data:text/html,<p>x</p>", "only http(s) pages can be fetched: data:text/html,<p>x</p>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto outcome = fetch(c.url);
    EXPECT_EQ(outcome.text, c.text);
    EXPECT_FALSE(outcome.ok);
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(FetchUrlTest, BlanksAroundAndTheNormalisedAddress) {
  server.route("GET", "/", test::respond(200, {{"Content-Type", "text/plain"}}, "root"));
  // A successful fetch shows the parsed address: blanks gone, scheme in lower case and the root
  // slash added.
  auto outcome = fetch("  HTTP://127.0.0.1:" + std::to_string(server.port()) + "  ");
  EXPECT_EQ(outcome.text, server.url("/") + " (200, text/plain)\nroot");
  EXPECT_TRUE(outcome.ok);

  // Nothing listens on this port, so the connection itself fails. Unlike a success, the message
  // starts with the address as typed, leading blank included.
  const std::string gone = " http://127.0.0.1:" + std::to_string(test::closed_loopback_port()) + "/x";
  outcome = fetch(gone);
  EXPECT_TRUE(outcome.text.starts_with(gone + ": ")) << outcome.text;
  // The 2 is the length of ": ", so this requires some reason after it without fixing its wording.
  EXPECT_GT(outcome.text.size(), gone.size() + 2);
  EXPECT_FALSE(outcome.ok);
}

TEST_F(FetchUrlTest, ReadsTwoMebibytesAndCutsTheCharacterThere) {
  // An endless page: the tool ends on its own after 2 MiB, the euro sign at the cut unfinished.
  std::string piece;
  // One euro sign is 3 bytes in UTF-8, so a piece is 3000 bytes and the limit does not fall on a
  // piece boundary.
  for (int i = 0; i < 1000; ++i) piece += "\u20ac";
  std::atomic<std::size_t> sent{0};
  server.route("GET", "/big", test::respond_endless(piece, {{"Content-Type", "text/plain"}}, &sent));
  auto outcome = fetch(server.url("/big"));
  std::string expected = server.url("/big") + " (200, text/plain)\n";
  // 2 MiB is 2,097,152 bytes, which holds 699,050 whole euro signs (2,097,150 bytes). The 2 bytes
  // left over begin another one and turn into a single U+FFFD.
  for (std::size_t i = 0; i < (std::size_t{2} << 20) / 3; ++i) expected += "\u20ac";
  expected += "\uFFFD";
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.text.size(), expected.size());
  // Compared inside EXPECT_TRUE so that a failure does not print two texts of 2 MiB; the size
  // check above gives the first clue.
  EXPECT_TRUE(outcome.text == expected);
}

}  // namespace
}  // namespace vornix::agent::tools
