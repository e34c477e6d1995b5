// Parts of a real zip package read whole, whatever their size; and the main part as the package's
// relationships name it.
#include "links/sheets/zip_parts.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "links/fixtures.hpp"
#include "links/sheets/sheet_fixtures.hpp"

namespace vornix::links {
namespace {

// Sizes around the string's inline buffer (15 bytes) and its first growth (30), where the
// library hands the read more room than was asked for.
TEST(ZipParts, PartsOfEverySmallSizeReadWhole) {
  std::vector<test::ZipEntry> entries;
  for (std::size_t size = 0; size <= 40; ++size) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>('a' + (i + size) % 26);
    entries.push_back({"p" + std::to_string(size), bytes, size % 2 == 0});
  }
  const auto path = test::scratch("sizes.zip");
  test::write_zip(path, entries);
  auto zip = ZipParts::open(path);
  ASSERT_TRUE(zip) << zip.error();
  for (const auto& e : entries) {
    auto bytes = zip->read(e.name);
    ASSERT_TRUE(bytes) << e.name << ": " << bytes.error();
    ASSERT_TRUE(*bytes) << e.name;
    EXPECT_EQ(**bytes, e.data) << e.name;
  }
}

// A part whose bytes or declared size do not match what was zipped is damaged, read whole or in
// pieces: the declared size is no place to stop before the entry's end has been checked.
TEST(ZipParts, MismatchedPartsAreDamaged) {
  std::string xml = "<rows>";
  for (int i = 0; i < 100; ++i) xml += "<row>" + std::to_string(i) + "</row>";
  xml += "</rows>";
  struct Case {
    const char* name;
    bool store;
    std::int64_t declared;  // the size declared, when set
    bool flip_byte;         // a stored byte changed after zipping (the CRC no longer matches)
  } cases[] = {
      {"declared-short", false, static_cast<std::int64_t>(xml.size() / 2), false},
      {"declared-short-stored", true, static_cast<std::int64_t>(xml.size() / 2), false},
      {"declared-long", false, static_cast<std::int64_t>(xml.size() + 10), false},
      {"crc", true, -1, true},
  };
  for (const auto& c : cases) {
    const auto path = test::scratch(std::string(c.name) + ".zip");
    test::write_zip(path, {{"p.xml", xml, c.store}});
    std::string bytes = test::read_all(path);
    if (c.declared >= 0) test::set_declared_size(bytes, "p.xml", static_cast<std::uint32_t>(c.declared));
    if (c.flip_byte) bytes[bytes.find("<row>50") + 5] = '9';
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    auto zip = ZipParts::open(path);
    ASSERT_TRUE(zip) << c.name << ": " << zip.error();
    auto whole = zip->read("p.xml");
    EXPECT_EQ(whole ? "read" : whole.error(), "damaged part p.xml") << c.name;
    auto stream = zip->stream("p.xml");
    ASSERT_TRUE(stream && *stream) << c.name;
    (*stream)->drain();
    EXPECT_EQ((*stream)->error().value_or("read"), "damaged part p.xml") << c.name;
  }
}

TEST(ZipParts, MainPartFromTheRelationshipsElseTheUsualName) {
  const std::string rels_ns = "http://schemas.openxmlformats.org/package/2006/relationships";
  const auto root_rels = [&](std::string_view target) {
    return "<Relationships xmlns='" + rels_ns + "'><Relationship Id='r' Type='http://schemas.openxmlformats.org/"
           "officeDocument/2006/relationships/officeDocument' Target='" + std::string(target) + "'/></Relationships>";
  };
  struct Case {
    const char* name;
    std::vector<test::ZipEntry> entries;
    const char* want;  // the part taken, or the error
  } cases[] = {
      {"named.xlsx", {{"_rels/.rels", root_rels("/xl/workbook2.xml")}, {"XL/Workbook2.xml", "2"}}, "xl/workbook2.xml"},
      {"none.xlsx", {{"xl/workbook.xml", "1"}}, "xl/workbook.xml"},
      {"gone.xlsx", {{"_rels/.rels", root_rels("xl/other.xml")}, {"xl/workbook.xml", "1"}}, "xl/workbook.xml"},
      {"empty.xlsx",
       {{"_rels/.rels", root_rels("xl/other.xml")}},
       "not an Office Open XML workbook (no xl/workbook.xml)"},
  };
  for (const auto& c : cases) {
    const auto path = test::scratch(c.name);
    test::write_zip(path, c.entries);
    auto zip = ZipParts::open(path);
    ASSERT_TRUE(zip) << zip.error();
    auto book = open_package_workbook(*zip, "xl/workbook.xml", "Office Open XML workbook");
    EXPECT_EQ(book ? book->part : book.error(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vornix::links
