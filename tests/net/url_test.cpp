/*
 * Holds the URL parser and the form coder to expected results, partly from a JSON table of cases
 * and partly from small tables written here. A table row is parsed, against its base if it names
 * one, and then either its error text or its components are compared. What parsed is serialised
 * and parsed again, so a serialisation that drifts on the second pass fails too. The tests share
 * no state, and rows can be added to a table without touching the loop that walks it.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

#include "net/url.hpp"
#include "support/build_tree.hpp"

using namespace vornix::net;

namespace {

// A file that cannot be opened is not checked for here: the JSON parser throws on the empty
// stream, so the test fails instead of passing on no rows.
nlohmann::json load_cases() {
  std::ifstream in(vornix::test::source_tree() / "tests/net/url_cases.json");
  return nlohmann::json::parse(in);
}

std::string label(const nlohmann::json& c) {
  std::string s = c["input"].get<std::string>();
  if (c.contains("base")) s += "  (base " + c["base"].get<std::string>() + ")";
  return s;
}

}  // namespace

// Every row was produced by Node's URL; the C++ parser must give the same components.
TEST(Url, AgreesWithNodeOnTheCaseTable) {
  auto cases = load_cases();
  // A lower bound, so that a table cut short cannot pass by having little to check.
  ASSERT_GE(cases.size(), 150u);
  for (const auto& c : cases) {
    SCOPED_TRACE(label(c));
    // Declared outside the block below because parse_url is handed a pointer to it.
    std::optional<Url> base;
    if (c.contains("base")) {
      auto b = parse_url(c["base"].get<std::string>());
      ASSERT_TRUE(b) << b.error();
      base = *b;
    }
    auto u = parse_url(c["input"].get<std::string>(), base ? &*base : nullptr);
    // A row without "failure" counts as one that must parse. Such a row needs all the keys read
    // with plain brackets below; only "base" and "searchParams" may be left out.
    if (c.value("failure", false)) {
      ASSERT_FALSE(u) << "parsed as " << u->href();
      EXPECT_EQ(u.error(), c["error"].get<std::string>());
      continue;
    }
    ASSERT_TRUE(u) << u.error();
    EXPECT_EQ(u->href(), c["href"]);
    EXPECT_EQ(u->scheme() + ":", c["protocol"]);
    EXPECT_EQ(u->username(), c["username"]);
    EXPECT_EQ(u->password(), c["password"]);
    EXPECT_EQ(u->hostname(), c["hostname"]);
    EXPECT_EQ(u->port() ? std::to_string(*u->port()) : "", c["port"]);
    EXPECT_EQ(u->path(), c["pathname"]);
    auto q = u->query();
    EXPECT_EQ(q && !q->empty() ? "?" + *q : "", c["search"]);
    auto f = u->fragment();
    EXPECT_EQ(f && !f->empty() ? "#" + *f : "", c["hash"]);
    EXPECT_EQ(u->origin(), c["origin"]);
    if (c.contains("searchParams")) {
      QueryPairs want;
      for (const auto& kv : c["searchParams"]) want.emplace_back(kv[0], kv[1]);
      EXPECT_EQ(u->query_pairs(), want);
    }
    // The serialisation parses back to itself.
    auto again = parse_url(u->href());
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->href(), u->href());
  }
}

TEST(Url, PortOrDefaultFollowsTheScheme) {
  struct Case {
    const char* in;
    std::optional<std::uint16_t> port, or_default;
  } cases[] = {
      {"http://a/", {}, 80},          {"https://a:443/", {}, 443}, {"wss://a/", {}, 443},
      {"ws://a:81/", 81, 81},         {"ftp://a/", {}, 21},        {"file:///x", {}, {}},
      {"vornix://open:7/", 7, 7},     {"vornix://open/", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = parse_url(c.in);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->port(), c.port);
    EXPECT_EQ(u->port_or_default(), c.or_default);
  }
}

TEST(Url, HostPresenceAndOpaquePaths) {
  auto mail = parse_url("mailto:a@b.c");
  ASSERT_TRUE(mail);
  EXPECT_FALSE(mail->has_host());
  EXPECT_TRUE(mail->opaque_path());
  EXPECT_FALSE(mail->special());
  auto file = parse_url("file:///x");
  ASSERT_TRUE(file);
  // A host that is present but empty differs from no host at all, as in the mailto URL above.
  EXPECT_TRUE(file->has_host());
  EXPECT_EQ(file->host(), "");
  auto v6 = parse_url("http://[::1]:8080/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host(), "[::1]");
}

TEST(Url, InvalidUtf8IsReplacedAndStable) {
  // One bad sequence each for a path, an opaque path, a query and a fragment. The replacement
  // character comes out percent-encoded, so the second parse finds nothing left to replace.
  for (std::string in : {std::string("http://a/\xff\xfe"), std::string("sc:\xc3"),
                         std::string("http://a/?\xed\xa0\x80"), std::string("http://a/#\xf4\x90\x80\x80")}) {
    auto u = parse_url(in);
    ASSERT_TRUE(u);
    EXPECT_NE(u->href().find("%EF%BF%BD"), std::string::npos) << u->href();
    auto again = parse_url(u->href());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->href(), u->href());
  }
  // In a host the bad byte is an error, not something to replace and carry on with.
  EXPECT_EQ(parse_url("http://\xff/").error(), "invalid international domain name");
}

TEST(FormUrlencoded, ParsesAndSerialises) {
  // The empty piece between "&&" is skipped, "d=1=2" splits at its first "=" only, and "%ZZ",
  // being no valid escape, stays as it is.
  QueryPairs pairs = parse_form_urlencoded("a=1&&b=x+y%20z&c&=v&d=1=2&%ZZ=%e2%82%ac&bad=%ff");
  QueryPairs want = {{"a", "1"},   {"b", "x y z"},   {"c", ""},
                     {"", "v"},    {"d", "1=2"},     {"%ZZ", "\xe2\x82\xac"},
                     {"bad", "\xef\xbf\xbd"}};
  EXPECT_EQ(pairs, want);
  EXPECT_EQ(serialize_form_urlencoded({{"a b", "c&d=e"}, {"*-._", "~!'()+/"}, {"한", ""}}),
            "a+b=c%26d%3De&*-._=%7E%21%27%28%29%2B%2F&%ED%95%9C=");
  // The pairs survive the round trip, though the text need not: the name "%ZZ" is written as
  // "%25ZZ" and read back as "%ZZ".
  EXPECT_EQ(parse_form_urlencoded(serialize_form_urlencoded(want)), want);
}

// Node 20's parser departs from the URL standard on these; we keep the standard's answers.
TEST(Url, StandardAnswersWhereNodeDiffers) {
  // In "../.." against "sc:/a/b", b goes first, the first ".." takes a, and the second finds
  // nothing left to remove. "C|C" is no drive letter because of the character after the bar, so
  // the bar is not turned into a colon.
  struct Case {
    const char* input;
    const char* base;
    const char* href;  // nullptr: failure
  } cases[] = {
      {"sc:/..", nullptr, "sc:/"},
      {"../..", "sc:/a/b", "sc:/"},
      {"", "f:/?", "f:/?"},
      {"=e", "di:?", nullptr},
      {"C|C", "file:///e:x", "file:///C|C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    std::optional<Url> base;
    // Each base must parse by itself, as the result is dereferenced at once.
    if (c.base) base = *parse_url(c.base);
    auto u = parse_url(c.input, base ? &*base : nullptr);
    if (!c.href) {
      ASSERT_FALSE(u);
      // A base with an opaque path, as "di:?" is, cannot resolve "=e", and the error is the same
      // as with no base.
      EXPECT_EQ(u.error(), "relative URL without a base");
    } else {
      ASSERT_TRUE(u) << u.error();
      EXPECT_EQ(u->href(), c.href);
    }
  }
}
