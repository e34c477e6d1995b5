/*
 * Checks decoding, counting, cutting and trimming of UTF-8 text that may be ill-formed. The
 * functions must agree on what one character is: a valid sequence, or a broken piece that decoding
 * replaces with one U+FFFD. The first test ties them together by comparing cuts of the raw bytes
 * with cuts of the decoded text.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

using namespace vornix;

namespace {
const std::string R = "\xEF\xBF\xBD";  // U+FFFD
}

TEST(Utf8, LossyDecodingReplacesEachMaximalSubpart) {
  struct Case {
    std::string in, out;
    std::size_t chars;
  };
  // In the last case F1 80 80, E1 80 and C2 are three cut-off sequences and give one replacement
  // each, while the stray 80, 80 and BF count singly. With a, b, c and d that makes 10.
  const std::vector<Case> cases = {
      {"", "", 0},
      {"abc", "abc", 3},
      {"\xC3\xA9", "\xC3\xA9", 1},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", 1},
      {R, R, 1},
      {"\xC3", R, 1},                             // cut short
      {"\xF0\x9F\x98", R, 1},                     // cut short: one subpart
      {"\xE2\x82\x41", R + "A", 2},               // a subpart ends where a byte does not fit
      {"\xE0\x80\x80", R + R + R, 3},             // overlong
      {"\xC0\xAF", R + R, 2},                     // overlong
      {"\xED\xA0\x80", R + R + R, 3},             // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R, 4},     // above U+10FFFF
      {"\xFF", R, 1},
      {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d", "a" + R + R + R + "b" + R + "c" + R + R + "d", 10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::decode_lossy(c.in), c.out) << testing::PrintToString(c.in);
    // Text is valid exactly when decoding changes nothing, so a U+FFFD already in the input is
    // valid.
    EXPECT_EQ(utf8::is_valid(c.in), c.in == c.out) << testing::PrintToString(c.in);
    EXPECT_EQ(utf8::char_count(c.in), c.chars) << testing::PrintToString(c.in);
    // Cuts on ill-formed bytes fall where the replacements begin and end.
    for (std::size_t n = 0; n <= c.chars + 1; ++n) {
      // n runs one past the count, so asking for more than there is gets tested too.
      const auto first = utf8::first_chars(c.in, n), last = utf8::last_chars(c.in, n);
      EXPECT_EQ(utf8::decode_lossy(first), utf8::first_chars(c.out, n)) << testing::PrintToString(c.in) << n;
      EXPECT_EQ(utf8::decode_lossy(last), utf8::last_chars(c.out, n)) << testing::PrintToString(c.in) << n;
    }
  }
  // The two-byte character is already complete, so the 80 after it is a character of its own.
  EXPECT_EQ(utf8::last_chars("ab\xC3\xA9\x80", 1), "\x80");
  EXPECT_EQ(utf8::last_chars("\x80\x80\x80\x80\x80", 2), "\x80\x80");
}

TEST(Utf8, FirstAndLastCharactersCutAtCharacterBoundaries) {
  // Five characters in 11 bytes, of lengths 1, 2, 3, 4 and 1, so a cut that counted bytes would
  // show.
  const std::string text = "a\xC3\xA9\xED\x95\x9C\xF0\x9F\x98\x80z";  // a é 한 😀 z
  struct Case {
    std::size_t n;
    std::string first, last;
  };
  const std::vector<Case> cases = {
      {0, "", ""},
      {1, "a", "z"},
      {2, "a\xC3\xA9", "\xF0\x9F\x98\x80z"},
      {4, "a\xC3\xA9\xED\x95\x9C\xF0\x9F\x98\x80", "\xC3\xA9\xED\x95\x9C\xF0\x9F\x98\x80z"},
      {5, text, text},
      {99, text, text},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::first_chars(text, c.n), c.first) << c.n;
    EXPECT_EQ(utf8::last_chars(text, c.n), c.last) << c.n;
  }
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in, both, start, end;
  };
  // U+200B looks blank but lacks the White_Space property and must stay. The others here are
  // trimmed as whole sequences, never byte by byte.
  const std::string nbsp = "\xC2\xA0", ideo = "\xE3\x80\x80", zwsp = "\xE2\x80\x8B", nel = "\xC2\x85";
  const std::vector<Case> cases = {
      {"", "", "", ""},
      {" \t\r\n", "", "", ""},
      {" a b ", "a b", "a b ", " a b"},
      {nbsp + ideo + "x" + "\xE2\x80\xA8" + nel, "x", "x\xE2\x80\xA8" + nel, nbsp + ideo + "x"},
      {zwsp + "x" + zwsp, zwsp + "x" + zwsp, zwsp + "x" + zwsp, zwsp + "x" + zwsp},  // not White_Space
      {"\x0B\x0C" "x" "\xE2\x80\x8A", "x", "x\xE2\x80\x8A", "\x0B\x0C" "x"},
      {"\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0", "\xA0x\xA0"},  // a lone byte is not a character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8::trim(c.in), c.both) << testing::PrintToString(c.in);
    EXPECT_EQ(utf8::trim_start(c.in), c.start) << testing::PrintToString(c.in);
    EXPECT_EQ(utf8::trim_end(c.in), c.end) << testing::PrintToString(c.in);
  }
}
