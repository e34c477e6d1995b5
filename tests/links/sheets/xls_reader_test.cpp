/*
 * Checks how read_sheet turns .xls workbooks into sheet names, rows and error texts. One test
 * reads ready-made fixture workbooks; the others assemble their input byte by byte. Small helpers
 * encode numbers, cell prefixes and framed records, workbook() or a lambda joins globals and one
 * sheet into a stream, and write_ole stores that stream in a compound file for the reader. Results
 * are compared as CSV, as typed cells or as exact error texts, and two tests also bound the growth
 * in resident memory, so their large inputs are built before the baseline is taken.
 */
#include <gsf/gsf.h>
#include <gtest/gtest.h>

#include <cstring>

#include "links/doctext/read_stop.hpp"
#include "links/sheets/read_sheet.hpp"
#include "links/sheets/sheet_fixtures.hpp"
#include "links/sheets/sheet_text.hpp"
#include "support/memory.hpp"

namespace vornix::links {
namespace {

using test::sheet_fixtures;

// Folds a failed read into the returned text, so one comparison covers both outcomes and a
// mismatch prints the reader's own message.
std::string csv(const std::filesystem::path& path, std::optional<std::string_view> sheet = std::nullopt) {
  auto data = read_sheet(path, sheet);
  return data ? sheet_to_csv(data->rows) : "error: " + data.error();
}

TEST(XlsReader, WrittenWorkbook) {
  const auto dir = sheet_fixtures();
  // The request is in lower case while the sheet is named "DATA", so this read also depends on
  // names matching without case.
  auto data = read_sheet(dir / "book.xls", "data");
  ASSERT_TRUE(data) << data.error();
  // Four conjoining jamo of three UTF-8 bytes each. The name has to come back as these separate
  // code points, not composed into syllables.
  const std::string jamo = "\xe1\x84\x8c\xe1\x85\xa1\xe1\x84\x85\xe1\x85\xad";
  EXPECT_EQ(data->sheets, (std::vector<std::string>{"DATA", "성적", jamo}));
  // The loop below reads up to row 8 + 39 = 47, so fewer than 48 rows must end the test here.
  ASSERT_GE(data->rows.size(), 48u);
  // 2.5 is an RK with the ×100 flag, 3 an RK integer, 0.1 a NUMBER.
  EXPECT_EQ(data->rows.row(0), (SheetRow{std::string("text"), 2.5, std::int64_t{3}, 0.1}));
  EXPECT_EQ(cell_text(data->rows.at(1, 0)), "2024-01-01");
  EXPECT_EQ(data->rows.at(3, 0), SheetCell(true));
  // The long strings run through CONTINUE records, Korean ones cut in the middle.
  for (int i = 0; i < 40; ++i) {
    std::string want;
    // A hundred repeats of four characters give 400 characters per string, and the index appended
    // afterwards keeps the 40 strings distinct. Odd rows are Korean, even rows ASCII.
    for (int k = 0; k < 100; ++k) want += i % 2 ? "가나다라" : "abcd";
    want += std::to_string(i);
    EXPECT_EQ(data->rows.at(8 + i, 0), SheetCell(want)) << i;
  }
  EXPECT_EQ(csv(dir / "book.xls", "성적"), "grades\n");
  EXPECT_EQ(csv(dir / "book1904.xls"), "1904-01-02 06:00:00\n");
}

// BIFF8 records written by hand into an OLE compound file.
std::string record(std::uint16_t type, const std::string& data) {
  // A record is a four-byte header, type then payload length, both little-endian, followed by the
  // payload. The 16 bytes that bof() passes with type 0x0809 get the header 09 08 10 00. The
  // length field has 16 bits, so a payload must stay within 65,535 bytes.
  std::string r(4, '\0');
  r[0] = static_cast<char>(type & 0xFF), r[1] = static_cast<char>(type >> 8);
  r[2] = static_cast<char>(data.size() & 0xFF), r[3] = static_cast<char>(data.size() >> 8);
  return r + data;
}
std::string le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }
// Copies the double as it lies in memory, which matches the file's byte order on a little-endian
// host.
std::string f64(double v) {
  std::string s(8, '\0');
  std::memcpy(s.data(), &v, 8);
  return s;
}
// The six bytes that open a cell record: row, column and the index of the XF record that gives the
// style.
std::string cell(unsigned row, unsigned col, unsigned xf = 0) { return le16(row) + le16(col) + le16(xf); }
// Version 0x0600 marks BIFF8 and 0x0500 BIFF5. Kind 0x0005 opens the workbook globals, 0x0010 a
// worksheet and 0x0020 a chart.
std::string bof(unsigned version = 0x0600, unsigned kind = 0x0005) {
  return record(0x0809, le16(version) + le16(kind) + std::string(12, '\0'));
}
const std::string kEofRecord = record(0x000A, "");

std::filesystem::path write_ole(const std::string& name, const std::string& stream_name, const std::string& bytes) {
  gsf_init();
  const auto path = test::scratch(name);
  GsfOutput* out = gsf_output_stdio_new(path.c_str(), nullptr);
  GsfOutfile* ole = gsf_outfile_msole_new(out);
  GsfOutput* stream = gsf_outfile_new_child(ole, stream_name.c_str(), FALSE);
  gsf_output_write(stream, bytes.size(), reinterpret_cast<const guint8*>(bytes.data()));
  // The child stream is closed before its container, because the container lays out its directory
  // and allocation tables when it is closed itself.
  gsf_output_close(stream);
  g_object_unref(stream);
  gsf_output_close(GSF_OUTPUT(ole));
  g_object_unref(ole);
  g_object_unref(out);
  return path;
}

// Globals with one sheet whose records follow them.
std::string workbook(const std::string& globals, const std::string& sheet_records) {
  const std::string name = "S";
  auto boundsheet = [&](std::uint32_t at) {
    return record(0x0085, le32(at) + std::string("\0\0", 2) + std::string(1, '\1') + std::string(1, '\0') + name);
  };
  const std::string head = bof() + globals;
  // BOUNDSHEET holds the stream offset of its sheet's BOF, yet stands before it. The record's size
  // does not depend on the offset, so a trial record with 0 gives the length. With empty globals
  // that is 20 + 13 + 4 = 37.
  const std::size_t at = head.size() + boundsheet(0).size() + kEofRecord.size();
  return head + boundsheet(static_cast<std::uint32_t>(at)) + kEofRecord + bof(0x0600, 0x0010) + sheet_records +
         kEofRecord;
}

TEST(XlsReader, RecordsByHand) {
  // One string split across SST and CONTINUE: 8-bit characters, then UTF-16 after the option byte.
  const std::string sst =
      record(0x00FC, le32(2) + le32(2) + le16(4) + std::string(1, '\0') + "ab") +
      record(0x003C, std::string(1, '\1') + le16('c') + le16(0xAC00) + le16(3) + std::string(1, '\0') + "xyz");
  // DATEMODE 1 selects the 1904 date system. XF 0 uses format 0 and XF 1 uses format 164, whose
  // bracketed hours count elapsed time: 1.5 days read as 36:00:00.
  const std::string globals = record(0x0022, le16(1)) +
                              record(0x041E, le16(164) + le16(5) + std::string(1, '\0') + "[h]mm") +
                              record(0x00E0, le16(0) + le16(0) + std::string(16, '\0')) +
                              record(0x00E0, le16(0) + le16(164) + std::string(16, '\0')) + sst;
  // A chart substream nested among the sheet's records. Its NUMBER at row 9, column 9 belongs to
  // the chart; if the nested BOF and EOF were not skipped as a pair, 99 would turn up in the
  // sheet.
  const std::string chart = bof(0x0600, 0x0020) + record(0x0203, cell(9, 9) + f64(99)) + kEofRecord;
  // In an RK value bit 1 means integer and bit 0 means divide by 100, so (250 << 2) | 3 is 2.5. A
  // FORMULA result ending in FF FF is not a number: first byte 0 means the text follows in a
  // STRING record, 1 means a boolean whose value is in the third byte. The BOOLERR cell has its
  // error flag set and reads as empty. Explicit lengths keep the NUL bytes in the literals.
  const std::string sheet =
      record(0x00FD, cell(0, 0) + le32(0)) + record(0x00FD, cell(0, 1) + le32(1)) +
      record(0x00FD, cell(0, 2) + le32(7)) +
      record(0x00BD, le16(1) + le16(0) + le16(0) + le32((5u << 2) | 2) + le16(1) + le32((250u << 2) | 3) + le16(1)) +
      record(0x0006, cell(2, 0) + std::string("\0\0\0\0\0\0\xff\xff", 8) + std::string(6, '\0')) +
      record(0x0207, le16(2) + std::string(1, '\0') + "=s") +
      record(0x0006, cell(2, 1) + std::string("\1\0\1\0\0\0\xff\xff", 8) + std::string(6, '\0')) +
      record(0x0006, cell(2, 2) + f64(1.5) + std::string(6, '\0')) +
      record(0x0205, cell(3, 0) + std::string("\x07\x01", 2)) +
      record(0x0204, cell(3, 1) + le16(2) + std::string(1, '\0') + "lb") + record(0x0203, cell(3, 2, 1) + f64(1.5)) +
      chart;
  const auto path = write_ole("hand.xls", "Workbook", workbook(globals, sheet));
  // Out-of-range string index: empty text. MULRK: an integer, then 2.5 under the duration style.
  EXPECT_EQ(csv(path), "abc가,xyz,\n5,60:00:00,\n=s,true,1.5\n,lb,36:00:00\n");
  // CSV text hides a cell's type, so the same file is read again to check that 5 stayed an integer
  // and that 1.5 kept its serial number.
  auto data = read_sheet(path, std::nullopt);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->rows.at(1, 0), SheetCell(std::int64_t{5}));
  EXPECT_EQ(data->rows.at(3, 2), SheetCell(DateTimeCell{1.5, true, true}));
}

// One shared string of 65,535 characters named by 2,100 cells: held once, and the sheet refused for
// the 132 MB its CSV would be, within a few megabytes.
TEST(XlsReader, SharedStringOverManyCellsIsHeldOnceAndBounded) {
  const std::string text(65'535, 'x');
  // The characters run on in CONTINUE records, each after its option byte.
  std::string sst = record(0x00FC, le32(2100) + le32(1) + le16(65'535) + std::string(1, '\0') + text.substr(0, 8000));
  // Pieces of 8,000 characters make one SST and eight CONTINUE records, the last with 1,535
  // characters.
  for (std::size_t at = 8000; at < text.size(); at += 8000)
    sst += record(0x003C, std::string(1, '\0') + text.substr(at, 8000));
  std::string sheet;
  // 210 rows of ten cells, all naming string 0. Their text comes to 2,100 × 65,535 = 137,623,500
  // bytes, a little over 131 MiB, which the message gives as 132 MB.
  for (unsigned i = 0; i < 2100; ++i) sheet += record(0x00FD, cell(i / 10, i % 10) + le32(0));
  const auto path = write_ole("shared.xls", "Workbook", workbook(sst, sheet));
  test::reset_peak_resident();
  const std::size_t before = test::resident_bytes();
  EXPECT_EQ(csv(path), "error: sheet 「S」: too large to read (132 MB of text; at most 128 MB)");
  EXPECT_LT(test::peak_resident_growth(before), std::size_t{16} << 20);
}

TEST(XlsReader, FailureTexts) {
  // In order: a FILEPASS record, a BIFF4 BOF, a compound file without a workbook stream, and a
  // record header that declares 255 bytes with none behind it.
  const struct {
    const char* file;
    std::string stream, bytes, text;
  } cases[] = {
      {"locked.xls", "Workbook", bof() + record(0x002F, std::string(6, '\0')) + kEofRecord,
       "can't open the workbook: the workbook is password-protected"},
      {"excel4.xls", "Book", record(0x0409, le16(0) + le16(0x0100)) + kEofRecord,
       "can't open the workbook: only Excel 97 and later workbooks can be read"},
      {"other.xls", "Contents", "x", "can't open the workbook: not an Excel 97-2003 workbook"},
      {"cut.xls", "Workbook", bof() + std::string("\x85\x00\xff\x00", 4),
       "can't open the workbook: the workbook is damaged (a record runs past the end of its stream)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_sheet(write_ole(c.file, c.stream, c.bytes), std::nullopt).error(), c.text) << c.file;
  }
}

// Excel 5/95 workbooks: BIFF5 records in a stream named "Book", texts as bytes in the code page
// of the CODEPAGE record (Windows-1252 without one); LABEL and RSTRING cells, BIFF5 BOUNDSHEET and
// FORMAT. Stream names compare without case.
TEST(XlsReader, Excel95Workbooks) {
  // BIFF5 layouts differ from those in workbook(): the sheet name and the format code have a
  // one-byte length and no option byte, and an XF record has 16 bytes instead of 20.
  const auto biff5 = [](const std::string& code_page, const std::string& sheet_name, const std::string& cells) {
    const auto boundsheet = [&](std::uint32_t at) {
      return record(0x0085, le32(at) + std::string("\0\0", 2) + std::string(1, static_cast<char>(sheet_name.size())) +
                                sheet_name);
    };
    const std::string head = bof(0x0500) + code_page + record(0x041E, le16(164) + std::string(1, '\4') + "[h]m") +
                             record(0x00E0, le16(0) + le16(0) + std::string(12, '\0')) +
                             record(0x00E0, le16(0) + le16(164) + std::string(12, '\0'));
    const std::size_t at = head.size() + boundsheet(0).size() + kEofRecord.size();
    return head + boundsheet(static_cast<std::uint32_t>(at)) + kEofRecord + bof(0x0500, 0x0010) + cells + kEofRecord;
  };
  const auto label = [](unsigned row, unsigned col, const std::string& bytes) {
    return record(0x0204, cell(row, col) + le16(static_cast<unsigned>(bytes.size())) + bytes);
  };
  const std::string korean = "\xbc\xba\xc0\xfb";  // 성적 in code page 949
  // Lengths here count bytes, not characters: "a표" is 3, one for the letter and two for the
  // syllable. RSTRING adds its formatting runs after the text, and they must not leak into the
  // cell.
  const std::string cells949 =
      label(0, 0, "\xb0\xa1\xb3\xaa\xb4\xd9") +
      record(0x00D6,
             cell(0, 1) + le16(3) + "a\xc7\xa5" + std::string(1, '\1') + std::string(2, '\0')) +  // RSTRING "a표"
      record(0x0203, cell(1, 0, 1) + f64(1.5)) +
      record(0x0006, cell(1, 1) + std::string("\0\0\0\0\0\0\xff\xff", 8) + std::string(6, '\0')) +
      record(0x0207, le16(3) + "\xc7\xa5!");
  // Byte 0x80 is the euro sign in Windows-1252 but a control character in Latin-1, so it tells the
  // two apart.
  const std::string cells1252 = label(0, 0, "caf\xe9 \x80");
  const struct {
    const char* file;
    std::string stream, bytes;
    std::vector<std::string> sheets;
    std::string csv;
  } cases[] = {
      {"korean95.xls",
       "Book",
       biff5(record(0x0042, le16(949)), korean, cells949),
       {"성적"},
       "가나다,a표\n36:00:00,표!\n"},
      {"western95.xls", "BOOK", biff5(record(0x0042, le16(1252)), "Sheet1", cells1252), {"Sheet1"}, "café €\n"},
      {"nopage95.xls", "book", biff5("", "S\xe9", cells1252), {"Sé"}, "café €\n"},
      {"upper97.xls",
       "WORKBOOK",
       workbook("", record(0x0204, cell(0, 0) + le16(2) + std::string(1, '\0') + "ok")),
       {"S"},
       "ok\n"},
  };
  for (const auto& c : cases) {
    auto data = read_sheet(write_ole(c.file, c.stream, c.bytes), std::nullopt);
    ASSERT_TRUE(data) << c.file << ": " << data.error();
    EXPECT_EQ(data->sheets, c.sheets) << c.file;
    EXPECT_EQ(sheet_to_csv(data->rows), c.csv) << c.file;
  }
}

// Stop asked while the shared strings are read ends the read there: a table of five million entries
// (which would take some 400 MB held one text each) is left after its first entries.
TEST(XlsReader, StopEndsTheStringsTable) {
  constexpr unsigned kStrings = 5'000'000, kPerRecord = 2056;  // a record's 8,224 bytes of four-byte strings
  const std::string item = le16(1) + std::string(1, '\0') + "a";
  // The two 32-bit counts take the room of two strings, so this record holds 2,054 of them: 8 +
  // 2,054 × 4 = 8,224 bytes.
  std::string sst = record(0x00FC, le32(kStrings) + le32(kStrings) + [&] {
    std::string first;
    for (unsigned i = 0; i < kPerRecord - 2; ++i) first += item;
    return first;
  }());
  std::string full;
  for (unsigned i = 0; i < kPerRecord; ++i) full += item;
  // Each CONTINUE starts at a string boundary, so it needs no option byte of its own. Whole
  // records are appended until the declared count is reached, which leaves 190 strings beyond it.
  for (unsigned done = kPerRecord - 2; done < kStrings; done += kPerRecord) sst += record(0x003C, full);
  const auto path = write_ole("stopped.xls", "Workbook", workbook(sst, record(0x00FD, cell(0, 0) + le32(0))));
  sst = {};
  test::reset_peak_resident();
  const std::size_t before = test::resident_bytes();
  int looks = 0;
  // The predicate answers true from its first call, and the scope object has to stay alive across
  // the read below.
  ReadStopScope stop([&] { return ++looks >= 1; });
  EXPECT_EQ(csv(path), std::string("error: can't open the workbook: ") + kReadStoppedText);
  // The 20 MB stream is held whole while its records are walked.
  EXPECT_LT(test::peak_resident_growth(before), std::size_t{48} << 20);
}

}  // namespace
}  // namespace vornix::links
