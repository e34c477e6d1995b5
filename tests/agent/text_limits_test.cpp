/*
 * Checks the text helpers that cut, trim and decode UTF-8 by character rather than by byte. Each
 * test compares a result with a literal expected value, and the multi-byte and ill-formed inputs
 * would give other answers under a byte count. The tests share no state; repeat only builds the
 * long inputs.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/shared/text_limits.hpp"
#include "base/utf8.hpp"

using namespace vornix::agent;
using nlohmann::json;

namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(TruncateChars, Table) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string want;
  };
  const std::string korean = repeat("가", 4000);
  // Head and tail get max / 2 characters each, rounded down: 5 on ten characters keeps 2 + 2 and
  // omits 6, and 1 keeps none. The marker is not counted against max. Ill-formed bytes that are
  // kept stay as they were. The split literal stops \x98 from taking abc as further hex digits.
  const Case cases[] = {
      {"", 0, ""},
      {"", 5, ""},
      {"abcd", 4, "abcd"},
      {"abcde", 4, "ab\n… (1 characters omitted) …\nde"},
      {"abcdefghij", 4, "ab\n… (6 characters omitted) …\nij"},
      {"abcdefghij", 5, "ab\n… (6 characters omitted) …\nij"},
      {"abc", 0, "\n… (3 characters omitted) …\n"},
      {"abc", 1, "\n… (3 characters omitted) …\n"},
      {korean, 4000, korean},
      {"가나다라마바", 4, "가나\n… (2 characters omitted) …\n마바"},
      {"😀😁😂", 2, "😀\n… (1 characters omitted) …\n😂"},
      // Ill-formed bytes: each part that decodes to one U+FFFD counts as one character.
      {"\x80\x80\x80\x80\x80", 2, "\x80\n… (3 characters omitted) …\n\x80"},
      {"\x80\x80\x80\x80\x80", 5, "\x80\x80\x80\x80\x80"},
      {"ab\xC3\xA9\x80", 2, "a\n… (2 characters omitted) …\n\x80"},
      {"\xF0\x9F\x98" "abc\xE2\x82", 2, "\xF0\x9F\x98\n… (3 characters omitted) …\n\xE2\x82"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(truncate_chars(c.text, c.max), c.want) << c.text.substr(0, 20) << " max " << c.max;
}

TEST(BoardNextItems, SkipsNonTextsAndBlanksAndCuts) {
  json items = json::array({"  first  ", 3, "", " \u3000 ", "second"});
  EXPECT_EQ(board_next_items(items, 5), (std::vector<json>{"first", "second"}));
  EXPECT_EQ(board_next_items(items, 1), (std::vector<json>{"first"}));
  EXPECT_EQ(board_next_items(items, 0), std::vector<json>{});
  EXPECT_EQ(board_next_items(json("not an array"), 5), std::vector<json>{});
  // 250 characters of three bytes each come back as 200, cut with no omission marker.
  std::string long_item = repeat("한", 250);
  EXPECT_EQ(board_next_items(json::array({long_item}), 1), (std::vector<json>{repeat("한", 200)}));
}

TEST(Utf8Text, LossyDecodingReplacesMaximalSubparts) {
  struct Case {
    std::string in, want;
  };
  // After ED only 80 to 9F may follow, so ED A0 80 breaks into three replacements, while E2 82 is
  // a proper start and gives one.
  const Case cases[] = {
      {"plain", "plain"},
      {"a\xFF" "b", "a\uFFFD" "b"},
      {"\xE2\x82", "\uFFFD"},               // truncated sequence: one replacement
      {"\xE2\x82" "A", "\uFFFD" "A"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate: each byte on its own
      {"\xF0\x9F\x98\x80", "😀"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(vornix::utf8::decode_lossy(c.in), c.want);
    EXPECT_EQ(vornix::utf8::is_valid(c.in), c.in == c.want);
  }
}

TEST(Utf8Text, TrimAndLowerForMatch) {
  EXPECT_EQ(vornix::utf8::trim("\u3000\t a b \r\n\u00A0"), "a b");
  EXPECT_EQ(vornix::utf8::trim("   "), "");
  // The Kelvin sign U+212A becomes a plain k, and U+0130 becomes i plus the combining dot U+0307,
  // so lowering can add characters.
  EXPECT_EQ(vornix::utf8::lower_for_ascii_match("QUOTA \u212Aey \u0130X"), "quota key i\u0307x");
  EXPECT_EQ(vornix::utf8::first_chars("가나다", 2), "가나");
  EXPECT_EQ(vornix::utf8::first_chars("가나다", 0), "");
  EXPECT_EQ(vornix::utf8::first_chars("ab", 9), "ab");
}
