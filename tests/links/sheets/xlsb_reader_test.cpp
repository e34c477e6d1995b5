#include <gtest/gtest.h>

#include "links/doctext/read_stop.hpp"
#include "links/sheets/read_sheet.hpp"
#include "links/sheets/sheet_fixtures.hpp"
#include "links/sheets/sheet_text.hpp"
#include "links/sheets/workbook.hpp"
#include "support/memory.hpp"
#include "support/xlsb_writer.hpp"

namespace vornix::links {
namespace {

namespace x = test::xlsb;

std::filesystem::path write(const std::string& name, const x::Book& book) {
  const auto path = test::scratch(name);
  x::write_book(path, book);
  return path;
}

TEST(XlsbReader, RecordsOfEveryKind) {
  x::Book book;
  book.date1904 = true;
  book.strings = {"shared"};
  book.formats = {{164, "[hh]:mm"}, {165, "yyyy\\-mm\\-dd"}};
  book.styles = {0, 164, 165};
  book.sheets = {
      {"Chart", "", true},
      {"Cells", x::row(1) + x::isst(1, 0) + x::isst(2, 9) + x::text(3, "inline") + x::formula_text(4, "=s") +
                    x::row(2) + x::real(1, 1.5, 1) + x::real(2, 1.25, 2) + x::rk(3, (7 << 2) | 3) +
                    x::formula_number(4, 2.5) + x::row(3) + x::boolean(1, true) + x::error(2) +
                    x::rk(3, (1 << 2) | 2, 99) + x::blank(4, 1) + x::row(4) + x::blank(1, 1) + x::row(5) +
                    x::blank(1, 1)},
      {"성적", x::row(0) + x::text(0, "grades")},
  };
  const auto path = write("cells.xlsb", book);
  auto data = read_sheet(path, std::nullopt);
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(data->sheets, (std::vector<std::string>{"Cells", "성적"}));
  // From B2; an out-of-range string index is an empty text; an unknown style is General; the
  // formatted blank rows below add nothing.
  EXPECT_EQ(sheet_to_csv(data->rows),
            "shared,,inline,=s\n36:00:00,1904-01-02 06:00:00,0.07,2.5\ntrue,,1,\n");
  EXPECT_EQ(data->rows.at(2, 2), SheetCell(std::int64_t{1}));
  EXPECT_EQ(data->rows.at(1, 3), SheetCell(2.5));
  auto grades = read_sheet(path, "성적");
  ASSERT_TRUE(grades);
  EXPECT_EQ(sheet_to_csv(grades->rows), "grades\n");
}

// A workbook that holds one short text has a shared strings part of 16 to 29 bytes: the whole
// workbook reads, its numbers too.
TEST(XlsbReader, ShortSharedStringsPart) {
  for (const std::string text : {"ABC", "🍣"}) {
    x::Book book;
    book.strings = {text};
    book.sheets = {{"S", x::row(0) + x::isst(0, 0) + x::real(1, 2.5)}};
    const auto path = write("short.xlsb", book);
    // The part's size, as the archive records it, is in the range that failed.
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(za, nullptr);
    zip_stat_t st;
    ASSERT_EQ(zip_stat(za, "xl/sharedStrings.bin", 0, &st), 0);
    zip_discard(za);
    EXPECT_GE(st.size, 16u);
    EXPECT_LE(st.size, 29u);
    auto data = read_sheet(path, std::nullopt);
    ASSERT_TRUE(data) << text << ": " << data.error();
    EXPECT_EQ(sheet_to_csv(data->rows), text + ",2.5\n");
  }
}

TEST(XlsbReader, CutRecordFails) {
  x::Book book;
  book.sheets = {{"S", x::row(0) + x::text(0, "ok") + std::string("\x06\xff\x7f", 3)}};
  EXPECT_EQ(read_sheet(write("cut.xlsb", book), std::nullopt).error(),
            "sheet 「S」: xl/worksheets/sheet1.bin: a record runs past the end of its part");
}

// Stop asked while the shared strings are read ends the read there: a table of five million entries
// (which would take some 400 MB held one text each) is left after its first entries.
TEST(XlsbReader, StopEndsTheStringsTable) {
  x::Book book;
  book.string_records.reserve(45u << 20);
  for (int i = 0; i < 5'000'000; ++i) book.string_records += x::string_item("a");
  book.sheets = {{"S", x::row(0) + x::isst(0, 0)}};
  const auto path = write("stopped.xlsb", book);
  book = {};
  auto opened = open_workbook(path, WorkbookFormat::xlsb);  // the table is read with the first sheet
  ASSERT_TRUE(opened) << opened.error();
  test::reset_peak_resident();
  const std::size_t before = test::resident_bytes();
  int looks = 0;
  ReadStopScope stop([&] { return ++looks >= 1; });
  auto rows = read_rows(**opened, 0);
  EXPECT_EQ(rows ? "read" : rows.error(), kReadStoppedText);
  // The 45 MB part is inflated whole before its records are walked.
  EXPECT_LT(test::peak_resident_growth(before), std::size_t{64} << 20);
}

}  // namespace
}  // namespace vornix::links
