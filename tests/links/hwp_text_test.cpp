/*
 * Checks how text is read from 한글 5 files by building small ones, writing them to a temporary
 * folder and comparing the extracted text or the error. Each file is a header, whose flags say how
 * the sections are stored, and numbered sections of tagged records. The cases go from single
 * records, through sections and compression, to refused files, the cap on inflated size and the
 * route through extract_document_text.
 */
#include "links/doctext/hwp_text.hpp"

#include <gtest/gtest.h>

#include "links/doctext/document_text.hpp"
#include "support/hwp_writer.hpp"
#include "support/temp_dir.hpp"

namespace vornix::links {
namespace {

using test::hwp_file_header;
using test::hwp_para;
using test::hwp_record;
using test::hwp_units;

Result<std::string> read(const test::HwpFile& file) {
  test::TempDir dir;
  const auto path = dir / "doc.hwp";
  test::write_hwp(path, file);
  return read_hwp_text(path);
}

// Puts text and failure into one string, so a single EXPECT_EQ covers both and an unexpected
// failure prints its reason.
std::string show(const Result<std::string>& r) { return r ? *r : "ERROR " + r.error(); }

TEST(HwpText, ParagraphRecords) {
  // The control code and the seven units after it form one eight-unit control. Here the digits are
  // dropped and the tab stays; code 2 in the next string leaves nothing, hence xy.
  const std::u16string tab_control = std::u16string(u"a") + u'\t' + u"1234567" + u"b";
  const std::u16string ext_control = std::u16string(u"x") + char16_t(2) + u"abcdefg" + u"y";
  struct Case {
    std::string section, want;
  } cases[] = {
      {hwp_para(u"AB\r"), "AB\n"},  // code 13 ends the line once
      {hwp_para(u"AB"), "AB\n"},
      {hwp_para(tab_control), "a\tb\n"},  // a tab control takes eight units
      {hwp_para(ext_control), "xy\n"},
      // A table, drawing, note or header anchored between two words leaves them two words.
      {hwp_para(std::u16string(u"표") + char16_t(11) + u" lbt   " + u"표끝"), "표 표끝\n"},
      {hwp_para(std::u16string(u"a ") + char16_t(11) + u"abcdefg" + u"b" + char16_t(17) + u"abcdefg" + u" c"),
       "a b c\n"},
      {hwp_para(std::u16string(u"x") + char16_t(16) + u"abcdefg" + char16_t(22) + u"abcdefg" + u"y"), "x y\n"},
      {hwp_para(char16_t(11) + std::u16string(u"abcdefg") + u"z" + char16_t(15) + u"abcdefg"), "z\n"},
      {hwp_para(std::u16string(u"z") + char16_t(3) + u"ab"), "z\n"},  // fewer than eight units left
      {hwp_para(std::u16string(u"a") + char16_t(24) + u"b" + char16_t(30) + u"c" + char16_t(31) + u"d" + char16_t(0) +
                char16_t(25) + char16_t(10) + u"e"),
       "a-b c d\ne\n"},
      {hwp_para(u"\xD55C\xAE00 \xD83D\xDE00"), "한글 \U0001F600\n"},
      {hwp_para(u"\xD800x\xDC00"), "\uFFFDx\uFFFD\n"},     // unpaired surrogates
      {hwp_record(67, hwp_units(u"odd") + "!"), "odd\n"},  // an odd last byte is ignored
      {hwp_record(66, hwp_units(u"other tag")) + hwp_para(u"kept"), "kept\n"},
      {hwp_para(u"") + hwp_para(u"after empty"), "\nafter empty\n"},
      {hwp_record(67, hwp_units(u"long form"), true), "long form\n"},
      {hwp_record(67, hwp_units(std::u16string(3000, u'k'))), std::string(3000, 'k') + "\n"},  // size word 4095
      {hwp_para(u"whole") + hwp_para(u"cut").substr(0, 7), "whole\n"},  // a cut record ends the section
      {hwp_para(u"whole") + std::string("\x43\x00\xF0\xFF", 4) + "\xFF\xFF\xFF\xFF", "whole\n"},  // 4095 + huge size
      {hwp_para(u"whole") + std::string("\x43\x00\xF0\xFF\x0C", 5), "whole\n"},                   // size word cut short
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(read({hwp_file_header(0), {{0, c.section}}})), c.want) << testing::PrintToString(c.section);
  }
}

// A header with size 4095 and a second word of 12 reads 12 bytes starting 8 bytes after it.
TEST(HwpText, LongSizeWord) {
  // The first four bytes are the little-endian word 0xFFF00043: its low ten bits give tag 67, its
  // top twelve 4095, which sends the reader to the next word for the size. That is 12, the six
  // UTF-16 units of "twelve" at two bytes each.
  std::string rec("\x43\x00\xF0\xFF\x0C\x00\x00\x00", 8);
  rec += hwp_units(u"twelve") + hwp_para(u"next");
  EXPECT_EQ(show(read({hwp_file_header(0), {{0, rec}}})), "twelve\nnext\n");
}

TEST(HwpText, SectionsAndCompression) {
  // Flag 1 marks raw deflate, applied to each section separately. Text comes out in section order.
  EXPECT_EQ(show(read({hwp_file_header(1), {{0, test::deflate_raw(hwp_para(u"AB\r") + hwp_para(u"CD"))},
                                            {1, test::deflate_raw(hwp_para(u"EF"))}}})),
            "AB\nCD\nEF\n");
  // A missing section 1 ends reading even when section 2 exists.
  EXPECT_EQ(show(read({hwp_file_header(0), {{0, hwp_para(u"zero")}, {2, hwp_para(u"two")}}})), "zero\n");
  // Sections are read from 0 up, so a lone section 1 is not reached.
  EXPECT_EQ(show(read({hwp_file_header(0), {{1, hwp_para(u"one")}}})), "ERROR no text found in the document");
  EXPECT_EQ(show(read({hwp_file_header(0), {{0, hwp_para(u" \t")}}})), "ERROR no text found in the document");
  // A cut record in section 0 does not stop section 1.
  EXPECT_EQ(
      show(read({hwp_file_header(0), {{0, hwp_para(u"a") + hwp_para(u"cut").substr(0, 6)}, {1, hwp_para(u"b")}}})),
      "a\nb\n");
}

TEST(HwpText, Failures) {
  // The header number is a set of bits: 1 compressed, 2 password, 4 distribution. With 6 both
  // locks are set and the password message wins. A deflate stream cut after 10 bytes fails instead
  // of giving part of its text.
  struct Case {
    test::HwpFile file;
    std::string want;
  } cases[] = {
      {{hwp_file_header(2), {{0, hwp_para(u"x")}}}, "the document is password-protected"},
      {{hwp_file_header(6), {{0, hwp_para(u"x")}}}, "the document is password-protected"},
      {{hwp_file_header(4), {{0, hwp_para(u"x")}}},
       "a 배포용 (distribution) document: its text is locked. Ask for a PDF or .hwpx copy"},
      {{std::nullopt, {{0, hwp_para(u"x")}}}, "not a 한글 5 document"},
      {{hwp_file_header(0, "HWP Document Fil"), {{0, hwp_para(u"x")}}}, "not a 한글 5 document"},
      {{hwp_file_header(0).substr(0, 39), {{0, hwp_para(u"x")}}}, "not a 한글 5 document"},
      {{hwp_file_header(1), {{0, "not deflate at all \xFF\xFF\xFF"}}}, "damaged document"},
      {{hwp_file_header(1), {{0, test::deflate_raw(hwp_para(u"cut short")).substr(0, 10)}}}, "damaged document"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(read(c.file)), "ERROR " + c.want);

  test::TempDir dir;
  // The same message answers a missing file, plain text and empty bytes in memory.
  const std::string not_hwp = "not a 한글 (.hwp) file this version can read — ask for .hwpx or PDF";
  EXPECT_EQ(read_hwp_text(dir / "missing.hwp").error(), not_hwp);
  EXPECT_EQ(read_hwp_text(dir.write("plain.hwp", "just some text, no compound file")).error(), not_hwp);
  EXPECT_EQ(read_hwp_text_from_memory("").error(), not_hwp);
}

// Inflated output beyond 100 MiB is dropped without notice.
TEST(HwpText, InflateIsCapped) {
  const std::string para = hwp_para(u"head");
  // At four bytes a record this is 26,250,000 empty records. 100 MiB is 104,857,600 bytes, so the
  // filler alone passes the cap and "tail" lies beyond it; tag 0 adds no text, which leaves
  // "head".
  std::string filler(105'000'000, '\0');  // tag 0 records of size 0
  const auto section = test::deflate_raw(para + filler + hwp_para(u"tail"), Z_BEST_SPEED);
  EXPECT_EQ(show(read({hwp_file_header(1), {{0, section}}})), "head\n");
}

TEST(HwpText, ThroughExtraction) {
  test::TempDir dir;
  const auto path = dir / "Report.HWP";
  test::write_hwp(
      path, {hwp_file_header(1),
             {{0, test::deflate_raw(hwp_para(u"  제목  ") + hwp_para(u"\r") + hwp_para(u"\r") + hwp_para(u"본문"))}}});
  // The upper-case extension must still choose this reader. Extraction also tidies the text:
  // blanks at a line's end go, those at its start stay, and the two empty paragraphs become one
  // blank line.
  EXPECT_EQ(show(extract_document_text(path)), "  제목\n\n본문\n");
}

}  // namespace
}  // namespace vornix::links
