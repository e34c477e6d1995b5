/*
 * Checks how .xlsx packages become sheet names, typed cells and error texts. Each test builds its
 * XML parts as strings, in most cases writes them to a zip file and reads that through read_sheet;
 * the number test hands its parts straight to open_xlsx and calls read_rows. Namespace constants
 * and rel() are shared by the hand-made packages, and one_sheet_xlsx() supplies a minimal package
 * that tests vary or cut. Where a part must declare a false size, the archive is written first and
 * its header changed afterwards, before the read.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <iterator>

#include "links/fixtures.hpp"
#include "links/sheets/sheet_fixtures.hpp"
#include "links/sheets/read_sheet.hpp"
#include "links/sheets/readers.hpp"
#include "links/sheets/sheet_text.hpp"
#include "links/sheets/workbook.hpp"

namespace vornix::links {
namespace {

constexpr const char* kMain = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
constexpr const char* kRelNs = "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";
constexpr const char* kRelTypes = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The values go into the XML unescaped, so callers pass text that needs no escaping. The type is
// the last word of the relationship type, appended to kRelTypes.
std::string rel(const std::string& id, const std::string& type, const std::string& target) {
  return "<Relationship Id=\"" + id + "\" Type=\"" + kRelTypes + type + "\" Target=\"" + target + "\"/>";
}

// A package written by hand: the workbook part in a folder of its own with absolute and relative
// targets, shared strings with runs and phonetic text, custom formats, and cells of every type.
std::string hand_made_xlsx() {
  // A sheet is tied to its part by r:id, not by sheetId or position. "Macro" and "Outside" are
  // here to be left out of the sheet list: one has a macro sheet relationship, the other a target
  // outside the package.
  const std::string workbook = std::string("<workbook ") + kMain + " " + kRelNs +
                               "><workbookPr date1904=\"true\"/><sheets>"
                               "<sheet name=\"A &amp; B\" sheetId=\"1\" r:id=\"rId1\"/>"
                               "<sheet name=\"Escape\" sheetId=\"2\" r:id=\"rId2\"/>"
                               "<sheet name=\"Macro\" sheetId=\"3\" r:id=\"rId3\"/>"
                               "<sheet name=\"Outside\" sheetId=\"4\" r:id=\"rId6\"/>"
                               "</sheets></workbook>";
  // Relative targets start from the workbook part's folder, book/.
  // "../book/sheets/../sheets/two.xml" therefore comes to book/sheets/two.xml, while
  // "../../outside.xml" climbs above the package root. A leading slash starts from the root
  // itself.
  const std::string rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
      rel("rId1", "worksheet", "/book/sheets/one.xml") + rel("rId2", "worksheet", "../book/sheets/../sheets/two.xml") +
      rel("rId3", "xlMacrosheet", "sheets/macro.xml") + rel("rId4", "sharedStrings", "strings.xml") +
      rel("rId5", "styles", "styles.xml") + rel("rId6", "worksheet", "../../outside.xml") + "</Relationships>";
  // The counts claim 99,999,999 strings and four follow, so the reader must go by the items. Index
  // 1 joins its two runs and leaves out the phonetic text, the empty item still takes index 2, and
  // _x000D_ in index 3 stands for a carriage return.
  const std::string strings = std::string("<sst ") + kMain +
                              " count=\"99999999\" uniqueCount=\"99999999\">"
                              "<si><t>plain</t></si>"
                              "<si><r><t>ri</t></r><r><rPr><b/></rPr><t xml:space=\"preserve\">ch &lt;text&gt;</t></r>"
                              "<rPh sb=\"0\" eb=\"1\"><t>フリガナ</t></rPh></si>"
                              "<si/>"
                              "<si><t>line_x000D_break</t></si></sst>";
  // A cell's s attribute counts the entries of cellXfs alone. If the xf inside cellStyleXfs were
  // counted too, each index would move by one. In format 164 the quoted "m" is literal text, not a
  // month, so the 5 in A2 must stay a number.
  const std::string styles = std::string("<styleSheet ") + kMain +
                             "><numFmts><numFmt numFmtId=\"164\" formatCode=\"&quot;m&quot;0\"/>"
                             "<numFmt numFmtId=\"165\" formatCode=\"[$-412]yyyy&quot;년&quot; m&quot;월&quot;\"/>"
                             "</numFmts><cellStyleXfs><xf numFmtId=\"14\"/></cellStyleXfs>"
                             "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"><alignment/></xf>"
                             "<xf numFmtId=\"14\"/></cellXfs></styleSheet>";
  // The dimension claims 26 columns and 99 rows, but the expected result has four of each. The row
  // without a reference follows row 3 and becomes row 4, and its cells take columns A and B in
  // order. The cells of row 9 carry a type or style but no value, so they must not lengthen the
  // sheet.
  const std::string one =
      std::string("<worksheet ") + kMain +
      "><dimension ref=\"A1:Z99\"/><sheetData>"
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
      "<c r=\"C1\" t=\"s\"><v>7</v></c><c r=\"D1\" t=\"s\"><v>3</v></c></row>"
      "<row r=\"2\"><c r=\"A2\" s=\"1\"><v>5</v></c><c r=\"B2\" s=\"2\"><v>1.25</v></c>"
      "<c r=\"C2\" s=\"3\"><v>0</v></c><c r=\"D2\" s=\"99\"><v>1e3</v></c></row>"
      "<row r=\"3\"><c r=\"A3\" t=\"str\"><f>A1</f><v>formula</v></c><c r=\"B3\" t=\"b\"><v>0</v></c>"
      "<c r=\"C3\" t=\"e\"><v>#N/A</v></c><c r=\"D3\" t=\"d\"><v>2024-01-01T12:00:00</v></c></row>"
      "<row><c t=\"inlineStr\"><is><t>no refs</t></is></c><c><v>-0.5</v></c></row>"
      "<row r=\"9\"><c r=\"A9\" t=\"s\" s=\"1\"/><c r=\"B9\" t=\"e\"></c><c r=\"C9\" t=\"str\"><f>x</f></c></row>"
      "</sheetData></worksheet>";
  // The single value sits in row 2 under a reference with dollar signs. The CSV expected for it is
  // a lone 1, without a blank row ahead of it.
  const std::string two = std::string("<worksheet ") + kMain +
                          "><sheetData><row r=\"2\"><c r=\"$C$2\"><v>1</v></c></row></sheetData></worksheet>";
  // The workbook is at book/main.xml, not at the usual xl/workbook.xml, so it has to be found
  // through this relationship.
  const std::string root_rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
      rel("rId1", "officeDocument", "book/main.xml") + "</Relationships>";
  const auto path = test::scratch("hand.xlsx");
  // The macro part holds the same XML as the sheet "Escape", so its content gives no hint; the
  // relationship type has to keep it out of the list. No part is written for the outside target.
  test::write_zip(path, {{"_rels/.rels", root_rels},
                         {"book/main.xml", workbook},
                         {"book/_rels/main.xml.rels", rels},
                         {"book/strings.xml", strings},
                         {"book/styles.xml", styles},
                         {"book/sheets/one.xml", one},
                         {"book/sheets/two.xml", two},
                         {"book/sheets/macro.xml", two}});
  return path.string();
}

TEST(XlsxReader, HandMadePackage) {
  // Targets: absolute, relative with "..", and one that would leave the package (dropped).
  const std::string path = hand_made_xlsx();
  auto data = read_sheet(path, std::nullopt);
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(data->sheets, (std::vector<std::string>{"A & B", "Escape"}));
  // Out-of-range string and style indexes give an empty text and General; the 1904 flag reaches
  // the dates; the dimension record is not trusted.
  EXPECT_EQ(sheet_to_csv(data->rows),
            "plain,rich <text>,,\"line\rbreak\"\n"
            "5,1904-01-02 06:00:00,00:00:00,1000\n"
            "formula,false,,2024-01-01T12:00:00\n"
            "no refs,-0.5,,\n");
  // In CSV an empty text and an empty cell look the same, so the typed cell is compared: an index
  // past the table gives an empty string.
  EXPECT_EQ(data->rows.at(0, 2), SheetCell(std::string()));
  EXPECT_EQ(data->rows.at(1, 0), SheetCell(5.0));
  // Asked for in lower case, the sheet "Escape" must still be found.
  auto escape = read_sheet(path, "escape");
  ASSERT_TRUE(escape) << escape.error();
  EXPECT_EQ(sheet_to_csv(escape->rows), "1\n");
}

// A package of one sheet "S" with a shared strings part and the styles given.
std::vector<test::ZipEntry> one_sheet_xlsx(const std::string& sheet_data, const std::string& styles = "") {
  // There is no _rels/.rels here, so the workbook has to be found at its usual path. The order of
  // the entries matters to callers: CutPartsAreDamaged takes the shared strings as entry 3 and the
  // sheet as the last one.
  return {{"xl/workbook.xml", std::string("<workbook ") + kMain + " " + kRelNs +
                                  "><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
          {"xl/_rels/workbook.xml.rels",
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
               rel("rId1", "worksheet", "worksheets/sheet1.xml") + rel("rId2", "styles", "styles.xml") +
               rel("rId3", "sharedStrings", "sharedStrings.xml") + "</Relationships>"},
          {"xl/styles.xml", std::string("<styleSheet ") + kMain + ">" + styles + "</styleSheet>"},
          {"xl/sharedStrings.xml", std::string("<sst ") + kMain + "><si><t>x</t></si></sst>"},
          {"xl/worksheets/sheet1.xml",
           std::string("<worksheet ") + kMain + "><sheetData>" + sheet_data + "</sheetData></worksheet>"}};
}

// Cells take their formats from <numFmts>; a table style's differential formats (<dxfs>) reuse
// the same ids and must not change how the cells read.
TEST(XlsxReader, DifferentialFormatsLeaveCellsAlone) {
  const auto path = test::scratch("dxfs.xlsx");
  // Both cells hold 39097. Style 0 uses built-in format 14, a date, and gives 2007-01-15; style 1
  // uses "0.0" and stays a number. The dxfs turn this round, 14 into a percentage and 164 into a
  // date, so letting them overwrite the formats would change both cells.
  test::write_zip(path, one_sheet_xlsx("<row r=\"1\"><c r=\"A1\" s=\"0\"><v>39097</v></c>"
                                       "<c r=\"B1\" s=\"1\"><v>39097</v></c></row>",
                                       "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"0.0\"/></numFmts>"
                                       "<cellXfs><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/></cellXfs>"
                                       "<dxfs><dxf><numFmt numFmtId=\"14\" formatCode=\"0.00%\"/></dxf>"
                                       "<dxf><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd\"/></dxf></dxfs>"));
  auto data = read_sheet(path, std::nullopt);
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(sheet_to_csv(data->rows), "2007-01-15,39097\n");
}

// A part cut short is damage, not a shorter sheet: cut inside its XML, or declaring fewer bytes
// than it holds (the zip entry read to its declared size would end at a row boundary).
TEST(XlsxReader, CutPartsAreDamaged) {
  // A hundred rows, each with shared string 0 and its own row number. The number makes it possible
  // to find an exact place to cut, and the string reference makes the sheet need the strings part.
  std::string rows;
  for (int r = 1; r <= 100; ++r)
    rows += "<row r=\"" + std::to_string(r) + "\"><c t=\"s\"><v>0</v></c><c><v>" + std::to_string(r) + "</v></c></row>";
  const auto entries = one_sheet_xlsx(rows);
  const std::string sheet = entries.back().data;
  // Offset of the first byte of row 51. A sheet declared to be this long would seem to end right
  // after a complete row.
  const std::size_t half = sheet.find("<row r=\"51\"");
  // The first two cases leave the content whole and change a declared size. The other two shorten
  // the XML itself: adding 5 to the position of "<v>51</v>" keeps "<v>51", and adding 4 to that of
  // "<t>x" keeps the open tag and its letter.
  const struct {
    const char* name;
    std::vector<test::ZipEntry> entries;
    std::string declared_part;  // declares only the bytes before row 51, when set
    std::string want_prefix;
  } cases[] = {
      {"declared", entries, "xl/worksheets/sheet1.xml", "sheet 「S」: damaged part xl/worksheets/sheet1.xml"},
      {"declared-strings", entries, "xl/sharedStrings.xml", "sheet 「S」: damaged part xl/sharedStrings.xml"},
      {"mid-cell",
       {entries[0],
        entries[1],
        entries[2],
        entries[3],
        {"xl/worksheets/sheet1.xml", sheet.substr(0, sheet.find("<v>51</v>") + 5)}},
       "",
       "sheet 「S」: xl/worksheets/sheet1.xml: the XML ends inside <v> at byte "},
      {"mid-string",
       {entries[0],
        entries[1],
        entries[2],
        {"xl/sharedStrings.xml", entries[3].data.substr(0, entries[3].data.find("<t>x") + 4)},
        entries[4]},
       "",
       "sheet 「S」: xl/sharedStrings.xml: the XML ends inside <t> at byte "},
  };
  for (const auto& c : cases) {
    const auto path = test::scratch(std::string("cut-") + c.name + ".xlsx");
    test::write_zip(path, c.entries);
    if (!c.declared_part.empty()) {
      // Ten bytes end the strings part within its root tag, far short of its real length.
      const std::uint32_t size = c.declared_part == "xl/sharedStrings.xml" ? 10 : static_cast<std::uint32_t>(half);
      test::set_declared_size(path, c.declared_part, size);
    }
    auto data = read_sheet(path, std::nullopt);
    // The message reads the row count from data, which is valid because it is evaluated when the
    // assertion fails, that is, when a result exists.
    ASSERT_FALSE(data) << c.name << ": " << data->rows.size() << " rows";
    // The XML errors go on with a byte offset, so the comparison covers the text before it.
    EXPECT_TRUE(data.error().starts_with(c.want_prefix)) << c.name << ": " << data.error();
  }
}

// Number texts as the general parser reads them, the short decimals that take the quick way
// included: signs, leading zeros, spaces, exponents, 15 and 16 digits, and texts that are no number.
TEST(XlsxReader, NumberTexts) {
  // The first and last texts are valid numbers on purpose. A text that is no number gives an empty
  // cell, and empty rows at the edges of a sheet are dropped, which would upset the row count and
  // the indexes used below.
  const std::string texts[] = {"0",      "-0",          "5",      "0001.50", "0.1",  "-123.25", " +2.5 ", "1.",
                               ".5",     "1e3",         "2E-2",   "--1",     "1.2.3", "12a",    "",       "+",
                               "999999999999999", "123456789012345.6", "0.30000000000000004", "45292.999999999"};
  std::string cells;
  for (const auto& t : texts) cells += "<row><c><v>" + t + "</v></c></row>";
  // This local string hides the function rel(), so the relationship below is spelled out by hand.
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  // The parts go to the reader from memory, with no archive, styles or shared strings, so the
  // cells take the plain number path.
  auto book = open_xlsx(ZipParts::from_parts({
      {"xl/workbook.xml", std::string("<workbook ") + kMain + " " + kRelNs +
                              "><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
       "Id=\"rId1\" "
       "Type=\"" +
           rel + "worksheet\" Target=\"s.xml\"/></Relationships>"},
      {"xl/s.xml", std::string("<worksheet ") + kMain + "><sheetData>" + cells + "</sheetData></worksheet>"},
  }));
  ASSERT_TRUE(book) << book.error();
  auto rows = read_rows(**book, 0);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), std::size(texts));
  for (std::size_t i = 0; i < std::size(texts); ++i) {
    // std::from_chars accepts neither a leading plus sign nor spaces, so they are stripped before
    // the expected value is computed: " +2.5 " becomes "2.5" and "+" becomes empty.
    std::string_view t = texts[i];
    while (!t.empty() && (t.front() == ' ' || t.front() == '+')) t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    double v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // A number counts when the whole text was consumed. For "12a" from_chars succeeds with 12 but
    // stops at the letter, so the expected cell is empty.
    const SheetCell want =
        !t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size() ? SheetCell(v) : SheetCell();
    const SheetCell& got = rows->at(i, 0);
    EXPECT_EQ(got, want) << texts[i];
    // -0.0 compares equal to 0.0, so the comparison above would miss a lost sign; the sign bits
    // are checked separately.
    if (std::holds_alternative<double>(got) && std::holds_alternative<double>(want)) {
      EXPECT_EQ(std::signbit(std::get<double>(got)), std::signbit(std::get<double>(want))) << texts[i];
    }
  }
}

// A part held whole whose header declares more than 100 MiB is refused before anything is
// allocated; a sheet, walked as it is inflated, is read at any size.
TEST(XlsxReader, PartSizes) {
  const auto path = test::scratch("oversized.xlsx");
  test::write_zip(path, {{"xl/workbook.xml", "x", true}});
  // The part really holds one byte, so the refusal has to come from the declared size. 200 << 20
  // is reported as 200 MB, which means the message counts in units of 1,048,576 bytes.
  test::set_declared_size(path, "xl/workbook.xml", 200u << 20);
  EXPECT_EQ(read_sheet(path, std::nullopt).error(),
            "can't open the workbook: too large to read (xl/workbook.xml is 200 MB; at most 100 MB)");
  // 110 MiB of formatted empty cells between two values.
  std::string rows = "<row r=\"1\"><c><v>1</v></c>";
  // Close to seven million filler cells of 17 bytes follow, and the extra mebibyte reserved leaves
  // room for the closing text without another allocation.
  rows.reserve(111u << 20);
  while (rows.size() < (110u << 20)) rows += "<c r=\"A1\" s=\"1\"/>";
  // This cell has no reference, so it takes the column after the last filler, which named A1. That
  // puts it in B1 and gives "1,end".
  rows += "<c t=\"inlineStr\"><is><t>end</t></is></c></row>";
  const auto big = test::scratch("big-sheet.xlsx");
  test::write_xlsx(big, {}, rows);
  // Releases the 110 MiB of source text before the reader starts on the file.
  rows = {};
  auto data = read_sheet(big, std::nullopt);
  EXPECT_EQ(data ? sheet_to_csv(data->rows) : data.error(), "1,end\n");
  std::filesystem::remove(big);
}

// Packages as other writers make them: each case fails on a reader that matches elements by local
// name, attributes by prefix, or part names byte for byte, or that keeps CR LF in XML text.
TEST(XlsxReader, OtherWritersPackages) {
  const std::string root_rels =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
      rel("rId1", "officeDocument", "xl/workbook.xml") + "</Relationships>";
  const auto rels = [](const std::string& strings_target) {
    return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
           rel("rId1", "worksheet", "worksheets/sheet1.xml") + rel("rId2", "sharedStrings", strings_target) +
           rel("rId3", "styles", "styles.xml") + "</Relationships>";
  };
  const auto workbook = [](const std::string& inside) {
    return std::string("<workbook ") + kMain + ">" + inside + "</workbook>";
  };
  const std::string sheets =
      std::string("<sheets><sheet ") + kRelNs + " name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets>";
  const std::string styles = std::string("<styleSheet ") + kMain +
                             "><cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
  // XML parsing turns a literal CR LF or a lone CR into LF, while _x000D_ is decoded afterwards
  // into a CR that stays. "ABC_x000D_\r\nDEF\rG" must therefore read as "ABC\r\nDEF\nG".
  const std::string strings =
      std::string("<sst ") + kMain + "><si><t>text</t></si><si><t>ABC_x000D_\r\nDEF\rG</t></si></sst>";
  // B1 shows the date system in use: serial 1 under format 14 is 1900-01-01 in the 1900 system and
  // 1904-01-02 in the 1904 system.
  const std::string sheet =
      std::string("<worksheet ") + kMain +
      "><sheetData><row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"1\"><v>1</v></c>"
      "<c r=\"C1\" t=\"s\"><v>1</v></c><c r=\"D1\" t=\"inlineStr\"><is><t>x\r\ny</t></is></c></row>"
      "</sheetData></worksheet>";
  const std::string want = "text,1900-01-01,ABC\r\nDEF\nG,x\ny";  // cells joined by "," (not CSV)
  // Each case changes one habit of the writer against "plain": an extra namespace, the strict
  // namespaces with prefixed elements, another prefix for the relationship id, the letter case of
  // a part name or of its target, or backslashes in the archive's names.
  const struct {
    const char* name;
    std::string workbook, strings_entry, strings_target, sep, want;
  } cases[] = {
      {"plain", workbook("<workbookPr/>" + sheets), "xl/sharedStrings.xml", "sharedStrings.xml", "/", want},
      // The extension's workbookPr (another namespace) must not reset the date system.
      {"date1904",
       workbook("<workbookPr date1904=\"1\"/>" + sheets +
                "<extLst><ext uri=\"{B58B0392-4F1F-4190-BB64-5DF3571DCE5F}\" "
                "xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\">"
                "<x14:workbookPr defaultImageDpi=\"32767\"/></ext></extLst>"),
       "xl/sharedStrings.xml", "sharedStrings.xml", "/", "text,1904-01-02,ABC\r\nDEF\nG,x\ny"},
      {"strict",
       std::string("<x:workbook xmlns:x=\"http://purl.oclc.org/ooxml/spreadsheetml/main\" "
                   "xmlns:r=\"http://purl.oclc.org/ooxml/officeDocument/relationships\"><x:workbookPr "
                   "date1904=\"true\"/><x:sheets><x:sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/>"
                   "</x:sheets></x:workbook>"),
       "xl/sharedStrings.xml", "sharedStrings.xml", "/", "text,1904-01-02,ABC\r\nDEF\nG,x\ny"},
      {"relationships-prefix",
       workbook("<sheets xmlns:relationships=\"http://schemas.openxmlformats.org/officeDocument/"
                "2006/relationships\"><sheet name=\"S\" sheetId=\"1\" relationships:id=\"rId1\"/>"
                "</sheets>"),
       "xl/sharedStrings.xml", "sharedStrings.xml", "/", want},
      {"ns-prefix",
       workbook("<sheets><sheet xmlns:ns=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
                "name=\"S\" sheetId=\"1\" ns:id=\"rId1\"/></sheets>"),
       "xl/sharedStrings.xml", "sharedStrings.xml", "/", want},
      {"part-case", workbook(sheets), "xl/SharedStrings.xml", "sharedStrings.xml", "/", want},
      {"target-case", workbook(sheets), "xl/sharedStrings.xml", "SHAREDSTRINGS.XML", "/", want},
      {"backslash", workbook(sheets), "xl\\sharedStrings.xml", "sharedStrings.xml", "\\", want},
  };
  for (const auto& c : cases) {
    // Rewrites an entry name with the separator of the case. The relationship targets keep their
    // forward slashes, so in the backslash case the two spellings must still meet. strings_entry
    // bypasses this and is written exactly as the case gives it.
    const auto entry = [&](std::string name) {
      for (char& ch : name)
        if (ch == '/') ch = c.sep[0];
      return name;
    };
    const auto path = test::scratch(std::string(c.name) + ".xlsx");
    test::write_zip(path, {{entry("_rels/.rels"), root_rels},
                           {entry("xl/workbook.xml"), c.workbook},
                           {entry("xl/_rels/workbook.xml.rels"), rels(c.strings_target)},
                           {c.strings_entry, strings},
                           {entry("xl/styles.xml"), styles},
                           {entry("xl/worksheets/sheet1.xml"), sheet}});
    auto data = read_sheet(path, std::nullopt);
    ASSERT_TRUE(data) << c.name << ": " << data.error();
    ASSERT_EQ(data->rows.size(), 1u) << c.name;
    std::string got;
    // Uses cell_text instead of CSV so that line breaks inside cells are compared without quoting
    // around them.
    for (const auto& cell : data->rows.row(0)) got += (got.empty() ? "" : ",") + cell_text(cell);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

}  // namespace
}  // namespace vornix::links
