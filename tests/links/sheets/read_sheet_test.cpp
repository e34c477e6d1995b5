#include "links/sheets/read_sheet.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "links/fixtures.hpp"
#include "links/sheets/sheet_fixtures.hpp"
#include "links/sheets/sheet_text.hpp"
#include "links/sheets/workbook.hpp"

namespace vornix::links {
namespace {

using test::sheet_fixtures;

std::string csv_of(const std::filesystem::path& path, std::optional<std::string_view> sheet = std::nullopt) {
  auto data = read_sheet(path, sheet);
  if (!data) return "error: " + data.error();
  return data->name + "|" + sheet_to_csv(data->rows);
}

TEST(ReadSheet, ChoosesSheetsByTrimmedFoldedAndJamoNames) {
  const auto book = sheet_fixtures() / "book.xlsx";
  const std::string jamo = "\xe1\x84\x8c\xe1\x85\xa1\xe1\x84\x85\xe1\x85\xad";  // 자료 as conjoining letters
  const struct {
    std::optional<std::string_view> given;
    std::string name;
  } cases[] = {
      {std::nullopt, "DATA"},
      {"  ", "DATA"},
      {"DATA", "DATA"},
      {"data", "DATA"},  // a folded match earlier in the list beats the exact one
      {" \t hidden\xe2\x80\x83", "Hidden"},
      {"성적", "성적"},
      {"\xe1\x84\x89\xe1\x85\xa5\xe1\x86\xbc\xe1\x84\x8c\xe1\x85\xa5\xe1\x86\xa8", "성적"},  // typed as jamo
      {"자료", jamo},  // the sheet's own name is in jamo
  };
  for (const auto& c : cases) {
    auto data = read_sheet(book, c.given);
    ASSERT_TRUE(data) << data.error();
    EXPECT_EQ(data->name, c.name) << (c.given ? *c.given : "(none)");
  }
  auto data = read_sheet(book, std::nullopt);
  ASSERT_TRUE(data);
  // Hidden sheets are listed; the chart sheet is not.
  EXPECT_EQ(data->sheets, (std::vector<std::string>{"DATA", "data", "성적", jamo, "Hidden"}));
}

TEST(ReadSheet, UsedRangeFromTheFirstValueToTheLast) {
  // B3 to E6: the empty fifth row stays, the three formatted empty rows below go.
  EXPECT_EQ(csv_of(sheet_fixtures() / "book.xlsx"),
            "DATA|text,2.5,3,\n2024-01-01,2024-01-01 12:00:00,36:00:00,\n,,,\ntrue,,\"a,b\",18:00:00\n");
  auto data = read_sheet(sheet_fixtures() / "book.xlsx", "DATA");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->rows[2][0], SheetCell{});
  EXPECT_EQ(data->rows[3][1], SheetCell{ErrorCell{}});
  EXPECT_EQ(data->rows[1][2], SheetCell(DateTimeCell{1.5, true, false}));
}

TEST(ReadSheet, FailureTexts) {
  const auto dir = sheet_fixtures();
  const std::string sheets = "「DATA」, 「data」, 「성적」, 「\xe1\x84\x8c\xe1\x85\xa1\xe1\x84\x85\xe1\x85\xad」, 「Hidden」";
  EXPECT_EQ(read_sheet(dir / "book.xlsx", " nope ").error(), "no sheet 「nope」; its sheets: " + sheets);
  // Named as legacy Excel, so only that reader is tried.
  auto wrong = read_sheet(dir / "report.xls", std::nullopt);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().starts_with("can't open the workbook: ")) << wrong.error();
  EXPECT_EQ(wrong.error().find("Cannot detect"), std::string::npos);
  EXPECT_EQ(read_sheet(dir / "data.XLSX", "data")->name, "DATA");

  const auto tmp = test::scratch("failures");
  std::filesystem::create_directories(tmp);
  std::ofstream(tmp / "notes.txt") << "just text";
  EXPECT_EQ(read_sheet(tmp / "notes.txt", std::nullopt).error(), "can't open the workbook: Cannot detect file format");
  EXPECT_TRUE(read_sheet(tmp / "missing.xlsx", std::nullopt).error().starts_with("can't open the workbook: "));
}

TEST(ReadSheet, WorkbookWithoutSheets) {
  const auto tmp = test::scratch("empty");
  std::filesystem::create_directories(tmp);
  // An ods whose spreadsheet holds no table.
  const auto path = tmp / "empty.ods";
  test::write_zip(path, {{"content.xml",
                          "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\">"
                          "<office:body><office:spreadsheet/></office:body></office:document-content>"}});
  EXPECT_EQ(read_sheet(path, std::nullopt).error(), "the workbook has no sheets");
  EXPECT_EQ(read_sheet(path, "x").error(), "no sheet 「x」; its sheets: ");
}

TEST(ReadSheet, SameTableFromAllFourFormats) {
  const auto dir = sheet_fixtures();
  const std::string expected = test::read_all(dir / "common.csv");
  for (const auto& path : {dir / "common.xlsx", dir / "common.xls", dir / "common.ods", test::common_xlsb()}) {
    EXPECT_EQ(csv_of(path), "Common|" + expected) << path;
  }
}

// Cells out of row order are set aside and placed at the end (the later of two wins); past the
// aside limit a second walk fills the rows. Every way gives the same rows.
TEST(ReadSheet, CellsInAnyOrderGiveTheSameRows) {
  const auto tmp = test::scratch("order");
  std::filesystem::create_directories(tmp);
  const auto shuffled = tmp / "shuffled.xlsx";
  const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  test::write_zip(
      shuffled,
      {{"xl/workbook.xml", "<workbook " + ns + " xmlns:r=\"" + rel.substr(0, rel.size() - 1) + "\"><sheets><sheet name=\"S\" r:id=\"r1\"/></sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"r1\" "
        "Type=\"" + rel + "worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
       {"xl/worksheets/sheet1.xml",
        "<worksheet " + ns + "><sheetData>"
        "<row r=\"2\"><c r=\"C2\"><v>1</v></c><c r=\"E2\"><v>2</v></c></row>"
        "<row r=\"4\"><c r=\"D4\"><v>3</v></c></row>"
        "<row r=\"2\"><c r=\"B2\"><v>4</v></c><c r=\"E2\"><v>5</v></c></row>"  // row 2 again: left of it, and over 2
        "<row r=\"4\"><c r=\"D4\"><v>6</v></c><c r=\"F4\"><v>7</v></c></row>"
        "<row r=\"3\"><c r=\"A3\"><v>8</v></c></row>"
        "</sheetData></worksheet>"}});
  const std::string expected = ",4,1,,5,\n8,,,,,\n,,,6,,7\n";
  const auto dir = sheet_fixtures();
  const struct {
    std::filesystem::path path;
    WorkbookFormat format;
  } books[] = {{shuffled, WorkbookFormat::xlsx},
               {dir / "common.xlsx", WorkbookFormat::xlsx},
               {dir / "common.xls", WorkbookFormat::xls},
               {dir / "common.ods", WorkbookFormat::ods},
               {test::common_xlsb(), WorkbookFormat::xlsb},
               {dir / "book.xlsx", WorkbookFormat::xlsx}};
  for (const auto& b : books) {
    auto book = open_workbook(b.path, b.format);
    ASSERT_TRUE(book) << b.path;
    auto once = read_rows(**book, 0);
    ASSERT_TRUE(once) << once.error();
    if (b.path == shuffled) { EXPECT_EQ(sheet_to_csv(*once), expected); }
    for (const std::size_t limit : {std::size_t{0}, std::size_t{1}}) {
      auto twice = read_rows(**book, 0, limit);
      ASSERT_TRUE(twice) << twice.error();
      EXPECT_EQ(*twice, *once) << b.path << " aside limit " << limit;
    }
  }
}

TEST(ReadSheet, DateSystems) {
  EXPECT_EQ(csv_of(sheet_fixtures() / "book1904.xlsx"), "Sheet|1904-01-02 06:00:00\n");
}

// Huge used ranges fail before any row is made: checked in a child under a 512 MiB address limit.
TEST(ReadSheet, TooLargeRangesFailWithinMemory) {
  const struct {
    const char* file;
    const char* text;
  } cases[] = {
      {"bomb.xlsx", "sheet 「Sheet」: too large to read (1048576 rows × 16384 columns; at most 5,000,000 cells)"},
      {"bomb.ods", "sheet 「Bomb」: too large to read (1048576 rows × 16384 columns; at most 5,000,000 cells)"},
  };
  for (const auto& c : cases) {
    const auto path = sheet_fixtures() / c.file;
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      const rlimit limit{512ull << 20, 512ull << 20};
      ::setrlimit(RLIMIT_AS, &limit);
      auto data = read_sheet(path, std::nullopt);
      const std::string out = data ? "read" : data.error();
      (void)!::write(fds[1], out.data(), out.size());
      ::_exit(0);
    }
    ::close(fds[1]);
    std::string got;
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.file;
    EXPECT_EQ(got, c.text);
  }
}

}  // namespace
}  // namespace vornix::links
