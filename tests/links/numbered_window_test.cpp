/*
 * Checks the numbered view of a text: lines behind right-aligned numbers, then a note when the
 * window leaves lines out or the text is known to go on.
 */
#include "links/doctext/numbered_window.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vornix::links {
namespace {

TEST(NumberedWindow, Cases) {
  // Offset 0 counts as 1, and a carriage return is dropped only before a line feed. With at_least
  // the count gets a "+" and the note appears even when every line is shown. A limit of UINT64_MAX
  // must not wrap: 1 + UINT64_MAX is 0 in 64 bits.
  struct Case {
    std::string text;
    std::uint64_t offset, limit;
    bool at_least;
    std::string want;
  } cases[] = {
      {"a\nb\nc\n", 1, 400, false, "    1| a\n    2| b\n    3| c\n"},
      {"a\nb\nc\n", 0, 400, false, "    1| a\n    2| b\n    3| c\n"},
      {"a\nb\nc\n", 2, 1, false, "    2| b\n(lines 2\u20132 of 3; offset/limit for others)\n"},
      {"a\nb\nc\n", 1, 2, false, "    1| a\n    2| b\n(lines 1\u20132 of 3; offset/limit for others)\n"},
      {"a\nb\nc", 1, 400, true, "    1| a\n    2| b\n    3| c\n(lines 1\u20133 of 3+; offset/limit for others)\n"},
      {"a\r\n\r\nb", 1, 10, false, "    1| a\n    2| \n    3| b\n"},
      {"a\rb", 1, 10, false, "    1| a\rb\n"},
      {"", 1, 10, false, "(empty)\n"},
      {"", 7, 10, true, "(empty)\n"},
      {"a\nb\n", 1, UINT64_MAX, false, "    1| a\n    2| b\n"},
      {"a\nb\n", 3, 5, false, "(offset 3 is past the end: 2 lines)\n"},
      {"a\nb\n", 50, 5, true, "(offset 50 is past the end: 2+ lines)\n"},
      {"a\nb\n", UINT64_MAX, UINT64_MAX, false, "(offset 18446744073709551615 is past the end: 2 lines)\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(numbered_window(c.text, c.offset, c.limit, c.at_least), c.want)
        << c.text << " offset " << c.offset << " limit " << c.limit;
  }
}

TEST(NumberedWindow, WideNumbersAndLongLines) {
  std::string text;
  for (int i = 1; i <= 100000; ++i) text += "x\n";
  text += std::string(100000, 'y') + "\n";
  // Five columns are a minimum: from 100000 on the number widens and pushes the bar right. The
  // long last line is not cut.
  const std::string out = numbered_window(text, 99999, 3, false);
  EXPECT_EQ(out, "99999| x\n100000| x\n100001| " + std::string(100000, 'y') +
                     "\n(lines 99999\u2013100001 of 100001; offset/limit for others)\n");
}

}  // namespace
}  // namespace vornix::links
