// A file's kind is decided once, from its name without case: the list of linked files, the sheet
// reader and the document reader agree.
#include "links/formats/file_format.hpp"

#include <gtest/gtest.h>

#include "links/doctext/document_text.hpp"
#include "links/fixtures.hpp"
#include "links/link_kinds.hpp"
#include "links/sheets/read_sheet.hpp"
#include "support/temp_dir.hpp"

namespace vornix::links {
namespace {

TEST(FileFormat, ByTheLastNamesExtensionWithoutCase) {
  struct Case {
    const char* path;
    FileFormat format;
    LinkKind kind;
  } cases[] = {
      {"/a/REPORT.XLSX", FileFormat::xlsx, LinkKind::sheet},
      {"b.XlsM", FileFormat::xlsx, LinkKind::sheet},
      {"addin.XLAM", FileFormat::xlsx, LinkKind::sheet},
      {"old.XLA", FileFormat::xls, LinkKind::sheet},
      {"old.Xls", FileFormat::xls, LinkKind::sheet},
      {"B.XLSB", FileFormat::xlsb, LinkKind::sheet},
      {"g.ODS", FileFormat::ods, LinkKind::sheet},
      {"Report.Final.PDF", FileFormat::pdf, LinkKind::document},
      {"L.DOTX", FileFormat::word, LinkKind::document},
      {"e.OdT", FileFormat::open_document, LinkKind::document},
      {"S.PPSX", FileFormat::slides, LinkKind::document},
      {"h.HWP", FileFormat::hwp, LinkKind::document},
      {"h.HwpX", FileFormat::hwpx, LinkKind::document},
      {"p.JPEG", FileFormat::image, LinkKind::image},
      {"old.DOC", FileFormat::binary, LinkKind::binary},
      {"db.SQLite", FileFormat::binary, LinkKind::binary},
      {"/x/.xlsx", FileFormat::unknown, LinkKind::text},
      {"/dir.pdf/notes", FileFormat::unknown, LinkKind::text},
      {"notes.", FileFormat::unknown, LinkKind::text},
      {"data.csv", FileFormat::unknown, LinkKind::text},
      {"x.docx.bak", FileFormat::unknown, LinkKind::text},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_format(c.path), c.format) << c.path;
    // The listed kind follows (names that no table knows are looked into; these files don't exist).
    EXPECT_EQ(classify_link(c.path), c.kind) << c.path;
  }
}

// An upper-case name is read by its format's reader alone: a damaged REPORT.XLSX gets the Office
// Open XML reader's reason, not a round of every format ending in "Cannot detect file format".
TEST(FileFormat, ReadersChooseByTheSameRule) {
  test::TempDir dir;
  test::write_zip(dir / "REPORT.XLSX", {{"docProps/app.xml", "<Properties/>"}});
  EXPECT_EQ(read_sheet(dir / "REPORT.XLSX", std::nullopt).error(),
            "can't open the workbook: not an Office Open XML workbook (no xl/workbook.xml)");
  test::write_zip(dir / "LETTER.DOCX",
                  {{"word/document.xml", "<w:document xmlns:w='http://schemas.openxmlformats.org/wordprocessingml/"
                                         "2006/main'><w:body><w:p><w:r><w:t>hi</w:t></w:r></w:p></w:body>"
                                         "</w:document>"}});
  EXPECT_EQ(extract_document_text(dir / "LETTER.DOCX").value(), "hi\n");
  EXPECT_EQ(classify_link((dir / "REPORT.XLSX").string()), LinkKind::sheet);
  EXPECT_EQ(classify_link((dir / "LETTER.DOCX").string()), LinkKind::document);
}

}  // namespace
}  // namespace vornix::links
