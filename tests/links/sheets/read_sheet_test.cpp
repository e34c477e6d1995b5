#include "links/sheets/read_sheet.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <random>

#include "links/doctext/read_stop.hpp"
#include "links/fixtures.hpp"
#include "links/sheets/sheet_fixtures.hpp"
#include "links/sheets/sheet_text.hpp"
#include "links/sheets/workbook.hpp"
#include "support/memory.hpp"
#include "support/xlsb_writer.hpp"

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

// Real workbooks have sheets whose names begin or end with a space; the name asked for is trimmed.
TEST(ReadSheet, SheetNamesWithSpacesAround) {
  std::string tables;
  for (const char* name : {" Data", "sales ", "Sales", "Total\u3000"})
    tables += std::string("<table:table table:name=\"") + name +
              "\"><table:table-row><table:table-cell "
              "office:value-type=\"string\"><text:p>" +
              name +
              "</text:p></table:table-cell></table:table-row>"
              "</table:table>";
  const auto path = test::scratch("spaced.ods");
  test::write_zip(path, {{"content.xml",
                          "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                          "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                          "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body>"
                          "<office:spreadsheet>" +
                              tables + "</office:spreadsheet></office:body></office:document-content>"}});
  const struct {
    std::optional<std::string_view> given;
    std::string want;  // the sheet chosen, or the failure
  } cases[] = {
      {"Data", " Data"},
      {" data ", " Data"},
      {"total", "Total\u3000"},
      {"Sales", "Sales"},  // a name as it is written is matched before the trimmed ones
      {"SALES", "Sales"},
      {std::nullopt, " Data"},
      {" ", " Data"},
      {"nope", "no sheet 「nope」; its sheets: 「 Data」, 「sales 」, 「Sales」, 「Total\u3000」"},
  };
  for (const auto& c : cases) {
    auto data = read_sheet(path, c.given);
    EXPECT_EQ(data ? data->name : data.error(), c.want) << (c.given ? *c.given : "(none)");
  }
}

TEST(ReadSheet, UsedRangeFromTheFirstValueToTheLast) {
  // B3 to E6: the empty fifth row stays, the three formatted empty rows below go.
  EXPECT_EQ(csv_of(sheet_fixtures() / "book.xlsx"),
            "DATA|text,2.5,3,\n2024-01-01,2024-01-01 12:00:00,36:00:00,\n,,,\ntrue,,\"a,b\",18:00:00\n");
  auto data = read_sheet(sheet_fixtures() / "book.xlsx", "DATA");
  ASSERT_TRUE(data);
  EXPECT_EQ(data->rows.at(2, 0), SheetCell{});
  EXPECT_EQ(data->rows.at(3, 1), SheetCell{ErrorCell{}});
  EXPECT_EQ(data->rows.at(1, 2), SheetCell(DateTimeCell{1.5, true, false}));
}

TEST(ReadSheet, FailureTexts) {
  const auto dir = sheet_fixtures();
  const std::string sheets = "「DATA」, 「data」, 「성적」, 「\xe1\x84\x8c\xe1\x85\xa1\xe1\x84\x85\xe1\x85\xad」, 「Hidden」";
  EXPECT_EQ(read_sheet(dir / "book.xlsx", " nope ").error(), "no sheet 「nope」; its sheets: " + sheets);
  // Named as legacy Excel, yet an Office Open XML workbook: read as what its bytes name.
  EXPECT_EQ(read_sheet(dir / "report.xls", std::nullopt)->name, "DATA");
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

// Cells out of row order are set aside and merged in (the later of two wins), at the end or each
// time more than the aside limit wait. Every way gives the same rows.
TEST(ReadSheet, CellsInAnyOrderGiveTheSameRows) {
  const auto tmp = test::scratch("order");
  std::filesystem::create_directories(tmp);
  const auto shuffled = tmp / "shuffled.xlsx";
  const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  test::write_zip(
      shuffled,
      {{"xl/workbook.xml", "<workbook " + ns + " xmlns:r=\"" + rel.substr(0, rel.size() - 1) +
                               "\"><sheets><sheet name=\"S\" r:id=\"r1\"/></sheets></workbook>"},
       {"xl/_rels/workbook.xml.rels",
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"r1\" "
        "Type=\"" +
            rel + "worksheet\" Target=\"worksheets/sheet1.xml\"/></Relationships>"},
       {"xl/worksheets/sheet1.xml",
        "<worksheet " + ns +
            "><sheetData>"
            "<row r=\"2\"><c r=\"C2\"><v>1</v></c><c r=\"E2\"><v>2</v></c></row>"
            "<row r=\"4\"><c r=\"D4\"><v>3</v></c></row>"
            // Row 2 again: a cell left of its first ones, and one over the 2 in E2.
            "<row r=\"2\"><c r=\"B2\"><v>4</v></c><c r=\"E2\"><v>5</v></c></row>"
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

// Runs of cells given in a set order, for the grid builder.
class RunsBook : public Workbook {
 public:
  explicit RunsBook(std::vector<CellRun> runs) : runs_(std::move(runs)) {}
  const std::vector<std::string>& sheet_names() const override { return names_; }
  Result<void> visit_cells(std::size_t, const CellSink& sink) override {
    for (CellRun run : runs_) sink(std::move(run));
    return {};
  }

 private:
  std::vector<CellRun> runs_;
  std::vector<std::string> names_{"S"};
};

// The CSV of a range as a grid of every cell would print it: `texts` by (row, column) from the
// top left, the others empty. Plain texts only (no quoting).
std::string dense_csv(std::uint64_t height, std::uint64_t width,
                      const std::map<std::pair<std::uint64_t, std::uint64_t>, std::string>& texts) {
  std::string out;
  auto it = texts.begin();
  for (std::uint64_t r = 0; r < height; ++r) {
    for (std::uint64_t c = 0; c < width; ++c) {
      if (c > 0) out += ',';
      if (it != texts.end() && it->first == std::pair{r, c}) out += (it++)->second;
    }
    out += '\n';
  }
  return out;
}

// Overlapping runs of one to three rows and columns, in any order and far from the sheet's top
// left: the grid holds what a grid of every cell would, later runs over earlier ones, whatever
// the aside limit.
TEST(ReadSheet, RunsInAnyOrderAsEveryCellWouldHoldThem) {
  std::mt19937 rng(59);
  for (int book = 0; book < 400; ++book) {
    const std::uint64_t base_row = book % 2 ? 0 : 1'000'000 + rng() % 1000, base_col = book % 3 ? 0 : 1u << 31;
    std::vector<CellRun> runs;
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::int64_t> model;
    const int count = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < count; ++i) {
      CellRun run{base_row + rng() % 8, base_col + rng() % 8, 1 + rng() % 3, 1 + rng() % 3, std::int64_t{i}};
      if (rng() % 4 == 0) run.rows = run.cols = 1;
      if (rng() % 10 == 0) run.value = EmptyCell{};  // adds nothing, overwrites nothing
      if (!is_empty(run.value)) {
        for (std::uint64_t r = 0; r < run.rows; ++r)
          for (std::uint64_t c = 0; c < run.cols; ++c) model[{run.row + r, run.col + c}] = i;
      }
      runs.push_back(run);
    }
    std::string expected;
    if (!model.empty()) {
      std::uint64_t top = UINT64_MAX, left = UINT64_MAX, bottom = 0, right = 0;
      for (const auto& [at, v] : model) {
        top = std::min(top, at.first), left = std::min(left, at.second);
        bottom = std::max(bottom, at.first + 1), right = std::max(right, at.second + 1);
      }
      std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> texts;
      for (const auto& [at, v] : model) texts[{at.first - top, at.second - left}] = std::to_string(v);
      expected = dense_csv(bottom - top, right - left, texts);
    }
    RunsBook workbook(runs);
    auto once = read_rows(workbook, 0);
    ASSERT_TRUE(once) << once.error();
    ASSERT_EQ(sheet_to_csv(*once), expected) << "book " << book;
    for (const std::size_t limit : {std::size_t{0}, std::size_t{1}, std::size_t{5}}) {
      auto again = read_rows(workbook, 0, limit);
      ASSERT_TRUE(again) << again.error();
      EXPECT_EQ(*again, *once) << "book " << book << ", aside limit " << limit;
    }
  }
}

// A sparse sheet holds its cells, not its range: what it prints is the range, every empty cell
// included, while the memory read and print take stays near the printed text's size.
TEST(ReadSheet, SparseSheetsCostTheirCellsNotTheirRange) {
  using Texts = std::map<std::pair<std::uint64_t, std::uint64_t>, std::string>;
  struct Case {
    std::string name;
    std::uint64_t height, width;
    Texts texts;
  };
  std::vector<Case> cases;
  {
    // 60 cells over A1:DZ32770, in binary records.
    namespace x = test::xlsb;
    Case c{"sparse.xlsb", 32770, 130, {}};
    c.texts[{0, 0}] = "first";
    c.texts[{32769, 129}] = "last";
    for (std::uint64_t i = 1; c.texts.size() < 60; ++i) c.texts[{i * 7919 % 32770, i * 31 % 130}] = std::to_string(i);
    x::Book book;
    book.sheets.push_back({"S", ""});
    std::uint64_t row = UINT64_MAX;
    for (const auto& [at, text] : c.texts) {
      if (at.first != row) book.sheets[0].records += x::row(static_cast<std::uint32_t>(row = at.first));
      const auto col = static_cast<std::uint32_t>(at.second);
      book.sheets[0].records += text[0] >= 'a' ? x::text(col, text) : x::real(col, std::stod(text));
    }
    x::write_book(test::scratch(c.name), book);
    cases.push_back(std::move(c));
  }
  {
    // Two cells at the corners of a range of the most cells read: A1 and ALL5000.
    Case c{"corners.xlsx", 5000, 1000, {{{0, 0}, "1"}, {{4999, 999}, "2"}}};
    const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
    const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    test::write_zip(test::scratch(c.name),
                    {{"xl/workbook.xml", "<workbook " + ns + " xmlns:r=\"" + rel +
                                             "\"><sheets><sheet name=\"S\" r:id=\"r1\"/></sheets></workbook>"},
                     {"xl/_rels/workbook.xml.rels",
                      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                      "<Relationship Id=\"r1\" Type=\"" +
                          rel +
                          "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                          "</Relationships>"},
                     {"xl/worksheets/sheet1.xml", "<worksheet " + ns +
                                                      "><sheetData><row r=\"1\"><c r=\"A1\"><v>1</v>"
                                                      "</c></row><row r=\"5000\"><c r=\"ALL5000\"><v>2</v></c></row>"
                                                      "</sheetData></worksheet>"}});
    cases.push_back(std::move(c));
  }
  {
    // Repeated rows and cells, blank ones between them.
    Case c{"repeats.ods", 20005, 141, {{{0, 3}, "1"}, {{20004, 140}, "x"}}};
    for (std::uint64_t r = 20001; r <= 20003; ++r) c.texts[{r, 0}] = c.texts[{r, 1}] = "a", c.texts[{r, 102}] = "2.5";
    const auto cells = [](const std::string& attributes, const std::string& text = "") {
      return "<table:table-cell " + attributes +
             (text.empty() ? "/>" : "><text:p>" + text + "</text:p></table:table-cell>");
    };
    const std::string blank = "table:number-columns-repeated=";
    test::write_zip(
        test::scratch(c.name),
        {{"content.xml",
          "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
          "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
          "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body><office:spreadsheet>"
          "<table:table table:name=\"S\"><table:table-row>" +
              cells(blank + "\"3\"") + cells("office:value-type=\"float\" office:value=\"1\"") +
              "</table:table-row>"
              "<table:table-row table:number-rows-repeated=\"20000\">" +
              cells(blank + "\"1024\"") +
              "</table:table-row>"
              "<table:table-row table:number-rows-repeated=\"3\">" +
              cells("office:value-type=\"string\" " + blank + "\"2\"", "a") + cells(blank + "\"100\"") +
              cells("office:value-type=\"float\" office:value=\"2.5\"") + "</table:table-row><table:table-row>" +
              cells(blank + "\"140\"") + cells("office:value-type=\"string\"", "x") + cells(blank + "\"900\"") +
              "</table:table-row><table:table-row table:number-rows-repeated=\"1048000\">" + cells(blank + "\"1024\"") +
              "</table:table-row></table:table></office:spreadsheet></office:body></office:document-content>"}});
    cases.push_back(std::move(c));
  }
  for (const auto& c : cases) {
    const std::string expected = dense_csv(c.height, c.width, c.texts);
    test::reset_peak_resident();
    const std::size_t before = test::resident_bytes();
    auto data = read_sheet(test::scratch(c.name), std::nullopt);
    ASSERT_TRUE(data) << c.name << ": " << data.error();
    EXPECT_EQ(data->rows.size(), c.height) << c.name;
    EXPECT_EQ(data->rows.cells().size(), c.texts.size()) << c.name;
    const std::string csv = sheet_to_csv(data->rows);
    const std::size_t grown = test::peak_resident_growth(before);
    EXPECT_TRUE(csv == expected) << c.name << ": " << csv.size() << " bytes, " << expected.size() << " expected";
    // The text printed is up to 5 MB; a cell of the range took some 48 bytes.
    EXPECT_LT(grown, std::size_t{24} << 20) << c.name;
  }
}

TEST(ReadSheet, DateSystems) {
  EXPECT_EQ(csv_of(sheet_fixtures() / "book1904.xlsx"), "Sheet|1904-01-02 06:00:00\n");
}

// What read_sheet says of `path` in a child under an address-space limit of `limit` bytes: its
// error, or "read"; "died" when the child did not end by itself.
std::string read_in_child(const std::filesystem::path& path, rlim_t limit) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    ::close(fds[0]);
    const rlimit rl{limit, limit};
    ::setrlimit(RLIMIT_AS, &rl);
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
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? got : "died";
}

// An ods of one string cell holding `paragraph` (XML), repeated over `columns` columns.
std::filesystem::path one_cell_ods(const std::string& name, int columns, const std::string& paragraph) {
  const auto path = test::scratch(name);
  test::write_zip(path, {{"content.xml",
                          "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                          "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
                          "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body>"
                          "<office:spreadsheet><table:table table:name=\"S\"><table:table-row>"
                          "<table:table-cell office:value-type=\"string\" table:number-columns-repeated=\"" +
                              std::to_string(columns) + "\"><text:p>" + paragraph +
                              "</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet>"
                              "</office:body></office:document-content>"}});
  return path;
}

// One cell of `runs` runs of 10,000 spaces, each a few bytes of XML.
std::filesystem::path spaces_ods(const std::string& name, int runs) {
  std::string paragraph;
  for (int i = 0; i < runs; ++i) paragraph += "<text:s text:c=\"10000\"/>";
  return one_cell_ods(name, 1, paragraph);
}

// Huge used ranges, and a cell of spaces that would pass the text bound, fail before any row is
// made: checked in a child under a 512 MiB address limit, or for the spaces, with room for the
// text of a sheet within the bound.
TEST(ReadSheet, TooLargeRangesFailWithinMemory) {
  const rlim_t mapped = test::proc_status_bytes("VmSize");
  ASSERT_GT(mapped, 0u);
  const struct {
    std::filesystem::path path;
    rlim_t limit;
    const char* text;
  } cases[] = {
      {sheet_fixtures() / "bomb.xlsx", 512ull << 20,
       "sheet 「Sheet」: too large to read (1048576 rows × 16384 columns; at most 5,000,000 cells)"},
      {sheet_fixtures() / "bomb.ods", 512ull << 20,
       "sheet 「Bomb」: too large to read (1048576 rows × 16384 columns; at most 5,000,000 cells)"},
      // 600 MB of spaces from 1.4 MB of XML: the text stops growing past what the read may hold.
      {spaces_ods("spaces.ods", 60'000), mapped + (384ull << 20),
       "sheet 「S」: too large to read (193 MB in memory; at most 192 MB)"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_in_child(c.path, c.limit), c.text) << c.path;
}

// Memory that runs out while a sheet is read is the reader's failure: 100 MB of spaces (under the
// bound) in a child that may map only 48 MiB more than it has.
TEST(ReadSheet, RunningOutOfMemoryIsAFailure) {
  const auto path = spaces_ods("spaces-100mb.ods", 10'000);
  const rlim_t mapped = test::proc_status_bytes("VmSize");
  ASSERT_GT(mapped, 0u);
  EXPECT_EQ(read_in_child(path, mapped + (48ull << 20)), "sheet 「S」: too large to read (out of memory)");
}

// One 1 MiB text shown by many cells: held once, and counted once per cell against the bound on
// the sheet's text as CSV, so a file of a few kilobytes neither takes memory nor makes gigabytes.
TEST(ReadSheet, OneLongTextOverManyCellsIsHeldOnceAndBounded) {
  const std::string big(std::size_t{1} << 20, 'x');
  // `cells` cells, ten a row, each naming the one shared string.
  const auto shared_xlsx = [&](const std::string& name, int cells) {
    std::string rows;
    for (int i = 0; i < cells; ++i) {
      if (i % 10 == 0) rows += (i ? "</row><row r=\"" : "<row r=\"") + std::to_string(i / 10 + 1) + "\">";
      rows += "<c t=\"s\"><v>0</v></c>";
    }
    test::write_xlsx(test::scratch(name), {big}, rows + "</row>");
  };
  const auto shared_xlsb = [&](const std::string& name, int cells) {
    namespace x = test::xlsb;
    x::Book book;
    book.strings = {big};
    book.sheets = {{"S", ""}};
    for (int i = 0; i < cells; ++i) {
      if (i % 10 == 0) book.sheets[0].records += x::row(static_cast<std::uint32_t>(i / 10));
      book.sheets[0].records += x::isst(static_cast<std::uint32_t>(i % 10), 0);
    }
    x::write_book(test::scratch(name), book);
  };
  shared_xlsx("shared-200.xlsx", 200);
  shared_xlsx("shared-100.xlsx", 100);
  shared_xlsb("shared-200.xlsb", 200);
  one_cell_ods("repeated-800.ods", 800, big);
  one_cell_ods("repeated-cap.ods", 5'000'000, big);  // the most cells a sheet may have, in one row
  const struct {
    const char* file;
    std::string text;  // the error, or empty when the sheet is read
  } cases[] = {
      {"shared-200.xlsx", "sheet 「S」: too large to read (201 MB of text; at most 128 MB)"},
      {"shared-200.xlsb", "sheet 「S」: too large to read (201 MB of text; at most 128 MB)"},
      {"repeated-800.ods", "sheet 「S」: too large to read (801 MB of text; at most 128 MB)"},
      {"repeated-cap.ods", "sheet 「S」: too large to read (5000005 MB of text; at most 128 MB)"},
      {"shared-100.xlsx", ""},
  };
  for (const auto& c : cases) {
    test::reset_peak_resident();
    const std::size_t before = test::resident_bytes();
    auto data = read_sheet(test::scratch(c.file), std::nullopt);
    // The parts read and one copy of the text.
    EXPECT_LT(test::peak_resident_growth(before), std::size_t{24} << 20) << c.file;
    if (!c.text.empty()) {
      EXPECT_EQ(data ? "read" : data.error(), c.text) << c.file;
      continue;
    }
    ASSERT_TRUE(data) << c.file << ": " << data.error();
    EXPECT_EQ(data->rows.cells().size(), 100u);
    std::size_t bytes = 0;
    sheet_to_csv(data->rows, [&](std::string_view piece) {
      EXPECT_EQ(piece.find_first_not_of("x,\n"), std::string_view::npos);
      bytes += piece.size();
    });
    EXPECT_EQ(bytes, 100 * big.size() + 100);
  }
}

// A stop ends the grid while one run repeats a value over millions of cells, and the CSV, given
// whole or in pieces, within a megabyte or so of the stop.
TEST(ReadSheet, StopEndsTheGridAndTheCsv) {
  {
    // Stored whole, the five million cells would take some 160 MB.
    int looks = 0;
    ReadStopScope stop([&] { return ++looks >= 1; });
    RunsBook book({CellRun{0, 0, 1, 5'000'000, std::int64_t{1}}});
    test::reset_peak_resident();
    const std::size_t before = test::resident_bytes();
    auto rows = read_rows(book, 0);
    EXPECT_LT(test::peak_resident_growth(before), std::size_t{16} << 20);
    EXPECT_EQ(rows ? "read" : rows.error(), kReadStoppedText);
    EXPECT_GE(looks, 1);
  }
  const SheetText text(std::string(std::size_t{1} << 20, 'x'));
  SheetGrid::Cells cells;
  for (std::uint32_t r = 0; r < 64; ++r) cells.push_back({r, 0, text});
  const SheetGrid grid(1, 64, std::move(cells));
  const std::size_t whole = sheet_to_csv(grid).size();
  EXPECT_EQ(whole, 64 * (text.size() + 1));
  const std::function<std::size_t()> writers[] = {
      [&] { return sheet_to_csv(grid).size(); },
      [&] {
        std::size_t written = 0;
        sheet_to_csv(grid, [&](std::string_view piece) { written += piece.size(); });
        return written;
      },
  };
  for (const auto& write : writers) {
    int looks = 0;
    ReadStopScope stop([&] { return ++looks >= 2; });
    const std::size_t written = write();
    EXPECT_EQ(looks, 2);
    EXPECT_TRUE(stop.stop_seen());
    EXPECT_LE(written, 3 * (text.size() + 1));
  }
}

// Files of a few hundred kilobytes (deflated) that unpack into millions of shared strings or cells: each is
// read within the read's budget, a shared string or a repeated text held once, a table entry for
// its offset and text. Held one text each, as they were, they took 90 to 180 MB.
TEST(ReadSheet, MillionsOfStringsOrCellsStayWithinTheBudget) {
  const auto repeated = [](std::string_view piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
  };
  const auto row = [](const std::string& cells) { return "<row r=\"1\">" + cells + "</row>"; };
  const std::string first = "<c t=\"s\"><v>0</v></c>";
  {
    namespace x = test::xlsb;
    x::Book book;
    book.string_records = repeated(x::string_item("a"), 2'000'000);
    book.sheets = {{"S", x::row(0) + x::isst(0, 0)}};
    x::write_book(test::scratch("strings.xlsb"), book);
  }
  // Stored, not deflated: quicker to make, and read the same way.
  test::write_xlsx_items(test::scratch("strings.xlsx"), repeated("<si><t>a</t></si>", 1'000'000), row(first), true);
  test::write_xlsx_items(test::scratch("empty-strings.xlsx"), repeated("<si/>", 3'500'000), row(first), true);
  const std::string text_cells = repeated("<c t=\"str\"><v>a</v></c>", 750'000);
  test::write_xlsx_items(test::scratch("text-cells.xlsx"), "", row(text_cells), true);
  test::write_xlsx_items(test::scratch("strings-and-cells.xlsx"), repeated("<si><t>a</t></si>", 1'000'000),
                         row(first + text_cells), true);
  const struct {
    const char* file;
    std::size_t cells;  // each "a", or empty
  } cases[] = {
      {"strings.xlsb", 1}, {"strings.xlsx", 1}, {"empty-strings.xlsx", 1}, {"text-cells.xlsx", 750'000},
      {"strings-and-cells.xlsx", 750'001},
  };
  for (const auto& c : cases) {
    test::reset_peak_resident();
    const std::size_t before = test::resident_bytes();
    auto data = read_sheet(test::scratch(c.file), std::nullopt);
    EXPECT_LT(test::peak_resident_growth(before), std::size_t{64} << 20) << c.file;
    ASSERT_TRUE(data) << c.file << ": " << data.error();
    EXPECT_EQ(data->rows.cells().size(), c.cells) << c.file;
    const std::string csv = sheet_to_csv(data->rows);
    EXPECT_EQ(csv.find_first_not_of("a,\n"), std::string::npos) << c.file;
    std::filesystem::remove(test::scratch(c.file));
  }
}

// A workbook named for another kind is read by the kind its first bytes name; a file whose bytes
// name none keeps the named reader's reason.
TEST(ReadSheet, WorkbooksNamedForAnotherKind) {
  const auto dir = sheet_fixtures();
  test::xlsb::Book binary;
  binary.sheets = {{"S", test::xlsb::row(0) + test::xlsb::text(0, "binary")}};
  test::xlsb::write_book(test::scratch("binary.xlsb"), binary);
  std::ofstream(test::scratch("text.xlsx")) << "just text";
  const struct {
    std::filesystem::path from;
    const char* to;
  } cases[] = {
      {dir / "book.xls", "excel97.ods"},
      {dir / "book.xlsx", "open-xml.xlsb"},
      {dir / "book.ods", "open-document.xls"},
      {test::scratch("binary.xlsb"), "binary.xlsx"},
      {test::scratch("text.xlsx"), "text.ods"},
  };
  for (const auto& c : cases) {
    std::filesystem::copy_file(c.from, test::scratch(c.to), std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(csv_of(test::scratch(c.to)), csv_of(c.from)) << c.to;
  }
  EXPECT_EQ(csv_of(test::scratch("text.ods")),
            "error: can't open the workbook: not a zip package (the file is damaged, or of another kind)");
}

}  // namespace
}  // namespace vornix::links
