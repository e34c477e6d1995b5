/*
 * Checks how raw bytes become UTF-8 text and which encoding is reported for them. One test feeds
 * byte strings to decode_text_bytes and compares both the text and the encoding; the other walks
 * the two-byte range of cp949_code_at and holds each entry against iconv. The first pins down the
 * rules for byte order marks and damaged input, the second the code page 949 table.
 */
#include "links/doctext/decode_text.hpp"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <vector>

namespace vornix::links {
namespace {

const std::string kFffd = "\uFFFD";

TEST(DecodeText, Cases) {
  struct Case {
    std::string bytes, text;
    // Stays empty when the bytes were read as UTF-8, and that includes input whose only fault is a
    // last character cut short: abc E0 A4 reports no encoding, while abc E0 41 falls to CP949.
    std::optional<std::string> encoding;
  } cases[] = {
      {"\xEF\xBB\xBF" "abc", "abc", std::nullopt},
      {"\xEF\xBB\xBF" "a\xFF", "a" + kFffd, std::nullopt},
      {std::string("\xFF\xFE\x41\x00", 4), "A", "UTF-16"},
      {std::string("\xFE\xFF\x00\x41", 4), "A", "UTF-16"},
      {"\xFF\xFE", "", "UTF-16"},
      {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\U0001F600", "UTF-16"},
      {std::string("\xFF\xFE\x00\xD8\x41\x00", 6), kFffd + "A", "UTF-16"},   // unpaired surrogate
      {std::string("\xFF\xFE\x41\x00\x42", 5), "A" + kFffd, "UTF-16"},        // final odd byte
      {std::string("\xFE\xFF\xDC\x00", 4), kFffd, "UTF-16"},
      {"", "", std::nullopt},
      {"plain 한글", "plain 한글", std::nullopt},
      {"abc\xE0\xA4", "abc" + kFffd, std::nullopt},      // cut inside the last character
      {"abc\xF0\x9F\x98", "abc" + kFffd, std::nullopt},
      {"\xB0\xA1", "가", "CP949"},
      {"\x80", kFffd, "CP949"},
      {"\xFF", kFffd, "CP949"},
      {"\x81\x41", "갂", "CP949"},
      {"\x81\x20", kFffd + " ", "CP949"},                 // an ASCII trail byte is read again
      {"\xC9\xA1\xB0\xA1", kFffd + "가", "CP949"},       // private use in the converter: unmapped
      {"\xFE\xA1", kFffd, "CP949"},
      {"\xB0\xA1\xB0", "가" + kFffd, "CP949"},            // a final lead byte
      {"abc\xE0\x41", "abc" + kFffd + "A", "CP949"},     // not a cut: a fault before the end
      {"\xC7\xD1\xB1\xDB abc", "한글 abc", "CP949"},
  };
  for (const auto& c : cases) {
    const auto d = decode_text_bytes(c.bytes);
    EXPECT_EQ(d.text, c.text) << testing::PrintToString(c.bytes);
    EXPECT_EQ(d.encoding, c.encoding) << testing::PrintToString(c.bytes);
  }
}

// Every pair of the table agrees with the C library's own code page 949 converter.
TEST(DecodeText, TableAgreesWithIconvForEveryPair) {
  iconv_t cd = iconv_open("UTF-32LE", "CP949");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::size_t mapped = 0;
  std::vector<std::string> differ;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x41; trail <= 0xFE; ++trail) {
      char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      char out[16];
      char* ip = in;
      char* op = out;
      std::size_t il = 2, ol = sizeof out;
      // Puts the converter back in its initial state, so a pair that failed cannot affect the next
      // one.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      const std::size_t r = iconv(cd, &ip, &il, &op, &ol);
      char32_t want = 0;
      // want keeps 0, the mark of an unmapped pair, unless iconv used both bytes and wrote exactly
      // one UTF-32 unit of four bytes.
      if (r != static_cast<std::size_t>(-1) && il == 0 && sizeof out - ol == 4) {
        want = static_cast<unsigned char>(out[0]) | static_cast<unsigned char>(out[1]) << 8 |
               static_cast<unsigned char>(out[2]) << 16 |
               static_cast<char32_t>(static_cast<unsigned char>(out[3])) << 24;
      }
      // Rows are 190 wide because trail bytes run from 0x41 to 0xFE. B0 A1 gives 47 * 190 + 96 =
      // 9026.
      const char32_t got = cp949_code_at((lead - 0x81) * 190 + (trail - 0x41));
      if (got != 0) ++mapped;
      if (got != want) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%02X %02X: ours U+%04X, iconv U+%04X", lead, trail, unsigned(got),
                      unsigned(want));
        differ.push_back(buf);
      }
    }
  }
  iconv_close(cd);
  EXPECT_EQ(differ.size(), 0u) << (differ.empty() ? "" : differ.front());
  // Two sides that map nothing would also agree, so the count of mapped pairs needs its own floor.
  EXPECT_GT(mapped, 17000u);  // 8,822 Hangul syllables of the extension + KS X 1001
}

}  // namespace
}  // namespace vornix::links
