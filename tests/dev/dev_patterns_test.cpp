// The escape and local-address patterns over dev server output.
#include "dev/dev_patterns.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace vornix::dev {
namespace {

// The tests run tables of output lines through the two patterns, the one that removes terminal
// escapes and the one that finds local addresses. dev_urls_in_line gives ready addresses from a
// coloured line, and find_local_urls gives the raw parts of each match. An escape sequence that is
// not complete stays in the text as it came. The last two tests cover bytes that are not UTF-8 and
// calls from several threads at once.
TEST(DevPatterns, StripsEscapeSequences) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"\x1b[32mgreen\x1b[0m", "green"},
      {"\x1b[1;31;?25hx", "x"},
      {"a\x1b[2 qb", "ab"},                          // intermediate byte
      {"\x1b]0;title\x07rest", "rest"},              // OSC ended by BEL
      {"\x1b]8;;http://x\x1b\\link", "link"},        // OSC ended by ESC backslash
      {"\x1b]0;no end", "\x1b]0;no end"},            // unterminated OSC stays
      {"\x1b[", "\x1b["},                            // no final character
      {"plain", "plain"},
      {"한국어 \x1b[33m노랑\x1b[39m", "한국어 노랑"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_ansi(c.in), c.out) << c.in;
}

TEST(DevPatterns, FindsAndNormalisesLocalAddresses) {
  struct Case {
    std::string line;
    std::vector<std::string> urls;
  };
  const std::vector<Case> cases = {
      {"  ➜  Local:   http://localhost:5173/", {"http://localhost:5173/"}},
      {"\x1b[32mhttp://localhost:5173/\x1b[0m", {"http://localhost:5173/"}},
      {"\x1b[1mhttp://local\x1b[22mhost:\x1b[1m5173\x1b[22m/", {"http://localhost:5173/"}},
      {"Local: http://0.0.0.0:5173/app/", {"http://127.0.0.1:5173/app/"}},
      {"listening on http://0.0.0.0:3000", {"http://127.0.0.1:3000/"}},
      {"Server on http://[::]:8080", {"http://localhost:8080/"}},
      {"at http://[::]:5173/app", {"http://localhost:5173/app"}},
      {"at http://[::1]:5173", {"http://[::1]:5173/"}},
      {"https://localhost:5173/", {}},
      {"http://example.com:5173/", {}},
      {"http://192.168.0.2:5173/", {}},
      {"http://localhost:3", {}},
      {"http://localhost:123456", {"http://localhost:12345/"}},
      {"(see http://127.0.0.1:4173/?q=1).", {"http://127.0.0.1:4173/?q=1"}},
      {"open http://localhost:5173/app.", {"http://localhost:5173/app."}},
      {"\"http://localhost:5173/x\" and 'http://localhost:5174/y'",
       {"http://localhost:5173/x", "http://localhost:5174/y"}},
      {"[http://localhost:80/a]b", {"http://localhost:80/a"}},
      {"mhttp://localhost:5173/", {}},  // no word boundary before http
      {"é http://localhost:5173/", {"http://localhost:5173/"}},
      {"xhttp://localhost:1/", {}},
      {"http://localhost:5173/ http://localhost:5173/", {"http://localhost:5173/", "http://localhost:5173/"}},
      {"http://localhost:٣٠٠٠/", {"http://localhost:٣٠٠٠/"}},  // Unicode digits count as \d
      {"http://localhost:5173/a\tb", {"http://localhost:5173/a"}},
      {"http://localhost:5173/a\u3000b", {"http://localhost:5173/a"}},  // Unicode white space ends the path
  };
  for (const auto& c : cases) EXPECT_EQ(dev_urls_in_line(c.line), c.urls) << c.line;
}

TEST(DevPatterns, GroupsOfAMatch) {
  auto m = find_local_urls("x http://[::]:8080 y http://localhost:99/p");
  ASSERT_EQ(m.size(), 2u);
  // Here the parts are as written: the host is still [::], and a missing path is nullopt, not a
  // slash. Rewriting them is left to dev_urls_in_line.
  EXPECT_EQ(m[0], (LocalUrlMatch{"[::]", "8080", std::nullopt}));
  EXPECT_EQ(m[1], (LocalUrlMatch{"localhost", "99", "/p"}));
}

TEST(DevPatterns, BytesThatAreNotUtf8NeverMatchAndNeverFail) {
  EXPECT_TRUE(find_local_urls("\xff\xfehttp://localhost:\xff").empty());
  // A bad byte spoils only its own place; the address after it is still found.
  EXPECT_EQ(find_local_urls("\xff http://localhost:5173/").size(), 1u);
  // Bad bytes come back unchanged, unlike in clean_dev_line, which replaces them.
  EXPECT_EQ(strip_ansi("\xff\x1b[0m\xfe"), "\xff\xfe");
}

TEST(DevPatterns, FirstUseFromManyThreadsAgrees) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes only to its own slot and no lock is needed; the
  // results are read after the joins.
  std::vector<std::vector<std::string>> seen(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { seen[i] = dev_urls_in_line("\x1b[1mhttp://0.0.0.0:3000\x1b[0m"); });
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, std::vector<std::string>{"http://127.0.0.1:3000/"});
}

}  // namespace
}  // namespace vornix::dev
