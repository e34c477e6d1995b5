/*
 * Runs decode_utf8_chunk over a table of reads and checks the text each one gives. The start of a
 * cut character passes from one read to the next in carry, so the reads of a case go in order over
 * one string.
 */
#include "pty/utf8_chunk.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vornix::pty {
namespace {

struct Case {
  const char* name;
  std::vector<std::string> reads;
  std::vector<std::string> texts;  // one per read
  std::string carry_after;
};

TEST(DecodeUtf8Chunk, KeepsCutCharactersAndReplacesBadBytes) {
  const std::string ga = "\xEA\xB0\x80";  // 가
  const std::string fffd = "\xEF\xBF\xBD";
  // A cut character waits only if the bytes before it are good: in 61 FF C3 the C3 is replaced at
  // once, and so is the A9 of the next read. E1 80 before an A gives one replacement for both
  // bytes.
  const std::vector<Case> cases = {
      {"ascii", {"ls -la\r\n"}, {"ls -la\r\n"}, ""},
      {"hangul cut after first byte", {"ab" + ga.substr(0, 1), ga.substr(1) + "c"}, {"ab", ga + "c"}, ""},
      {"two bytes of three give nothing", {ga.substr(0, 2), ga.substr(2)}, {"", ga}, ""},
      {"four-byte character cut in three", {"\xF0\x9F", "\x98", "\x80!"}, {"", "", "\xF0\x9F\x98\x80!"}, ""},
      {"cut at the very end stays", {"x" + ga.substr(0, 2)}, {"x"}, ga.substr(0, 2)},
      {"bad byte then a cut lead", {"a\xFF\xC3", "\xA9"}, {"a" + fffd + fffd, fffd}, ""},
      {"maximal subparts", {"\xE0\x80\xF4\x90\xED\xA0\x80"}, {fffd + fffd + fffd + fffd + fffd + fffd + fffd}, ""},
      {"truncated sequence then ascii", {"\xE1\x80" "A"}, {fffd + "A"}, ""},
      {"escape sequences pass", {"\x1b[36mvornix\x1b[0m $ "}, {"\x1b[36mvornix\x1b[0m $ "}, ""},
  };
  for (const auto& c : cases) {
    // New for each case, so a leftover cannot reach the next one.
    std::string carry;
    ASSERT_EQ(c.reads.size(), c.texts.size()) << c.name;
    for (std::size_t i = 0; i < c.reads.size(); ++i)
      EXPECT_EQ(decode_utf8_chunk(carry, c.reads[i]), c.texts[i]) << c.name << " read " << i;
    EXPECT_EQ(carry, c.carry_after) << c.name;
  }
}

}  // namespace
}  // namespace vornix::pty
