#include <gtest/gtest.h>

#include "links/fixtures.hpp"
#include "links/sheets/read_sheet.hpp"
#include "links/sheets/sheet_fixtures.hpp"
#include "links/sheets/sheet_text.hpp"

namespace vornix::links {
namespace {

TEST(OdsReader, RepeatsDatesTimesAndCoveredCells) {
  auto data = read_sheet(test::sheet_fixtures() / "book.ods", std::nullopt);
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(data->sheets, (std::vector<std::string>{"Sheet1", "성적"}));
  // Rows 1-2 are empty and not part of the range; the value repeated over three columns, the
  // repeated second row and the covered cell beside the merged one are counted, not dropped;
  // the million formatted rows below add nothing.
  EXPECT_EQ(sheet_to_csv(data->rows),
            ",,7,7,7\n"
            "2024-01-01T12:00:00,PT36H00M00S,0.25,\"merged\ntwo lines\",\n"
            "2024-01-01T12:00:00,PT36H00M00S,0.25,\"merged\ntwo lines\",\n");
  EXPECT_EQ(data->rows.at(1, 0), SheetCell(IsoDateTimeCell{"2024-01-01T12:00:00"}));
  EXPECT_EQ(data->rows.at(1, 1), SheetCell(IsoDurationCell{"PT36H00M00S"}));
  EXPECT_EQ(data->rows.at(0, 2), SheetCell(7.0));
  auto second = read_sheet(test::sheet_fixtures() / "book.ods", "성적");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(sheet_to_csv(second->rows), "grades\n");
}

// Names by namespace, whatever prefixes the file binds; a password-protected file (its manifest
// gives content.xml encryption data, the part itself is not XML) says so.
TEST(OdsReader, OtherPrefixesAndEncryption) {
  const std::string content =
      "<o:document-content xmlns:o=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:t=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:p=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">"
      "<o:body><o:spreadsheet><t:table t:name=\"Eins\"><t:table-row><t:table-cell o:value-type=\"float\" o:value=\"2\" "
      "t:number-columns-repeated=\"2\"/><t:table-cell o:value-type=\"string\"><p:p>a<p:s "
      "p:c=\"2\"/>b</p:p></t:table-cell>"
      "</t:table-row></t:table></o:spreadsheet></o:body></o:document-content>";
  const auto plain = test::scratch("prefixes.ods");
  test::write_zip(plain,
                  {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", true}, {"content.xml", content}});
  auto data = read_sheet(plain, std::nullopt);
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(data->sheets, (std::vector<std::string>{"Eins"}));
  EXPECT_EQ(sheet_to_csv(data->rows), "2,2,a  b\n");

  const std::string manifest =
      "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
      "<manifest:file-entry manifest:full-path=\"/\" "
      "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
      "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\" manifest:size=\"900\">"
      "<manifest:encryption-data manifest:checksum-type=\"SHA1/1K\" manifest:checksum=\"AAAA\">"
      "<manifest:algorithm manifest:algorithm-name=\"Blowfish CFB\" manifest:initialisation-vector=\"AAAA\"/>"
      "</manifest:encryption-data></manifest:file-entry></manifest:manifest>";
  const auto locked = test::scratch("locked.ods");
  test::write_zip(locked, {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", true},
                           {"content.xml", std::string("\x8f\x01&\xfe\x00\x93", 6)},
                           {"META-INF/manifest.xml", manifest}});
  EXPECT_EQ(read_sheet(locked, std::nullopt).error(), "can't open the workbook: the workbook is password-protected");
}

}  // namespace
}  // namespace vornix::links
