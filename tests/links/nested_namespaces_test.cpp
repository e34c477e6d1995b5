// Office files that nest elements declaring namespaces, read by the document and sheet readers:
// as deep as a reader goes the text and cells come out by their namespaces; deeper, the read is
// refused with the depth message (the nest a 15 KB hostile document brings used to take minutes).
#include <gtest/gtest.h>

#include "links/doctext/document_text.hpp"
#include "links/doctext/xml_pull.hpp"
#include "links/sheets/read_sheet.hpp"
#include "links/sheets/sheet_text.hpp"
#include "nested_office_files.hpp"
#include "support/temp_dir.hpp"

namespace vornix::links {
namespace {

const std::string kTooDeep = "too deeply nested to read (elements more than 4096 levels deep) at byte ";

std::string shown(const Result<std::string>& r) { return r ? *r : "ERROR " + r.error(); }

std::string sheet_csv(const std::filesystem::path& path) {
  auto data = read_sheet(path, std::nullopt);
  return data ? data->name + ":\n" + sheet_to_csv(data->rows) : "ERROR " + data.error();
}

TEST(NestedNamespaces, DocumentAndSheetReadOrRefused) {
  test::TempDir dir;
  // The deepest element of each is up to 6 levels below the nest's top.
  const std::size_t deepest = kMaxXmlDepth - 6;
  test::write_nested_docx(dir / "deep.docx", deepest);
  test::write_nested_xlsx(dir / "deep.xlsx", deepest);
  EXPECT_EQ(shown(extract_document_text(dir / "deep.docx")), "깊은 곳\n끝\n");
  EXPECT_EQ(sheet_csv(dir / "deep.xlsx"), "깊이:\n앞\n42\n");

  for (const std::size_t levels : {kMaxXmlDepth - 4, std::size_t{200'000}}) {
    test::write_nested_docx(dir / "hostile.docx", levels);
    test::write_nested_xlsx(dir / "hostile.xlsx", levels);
    const std::string doc = shown(extract_document_text(dir / "hostile.docx"));
    EXPECT_TRUE(doc.starts_with("ERROR " + kTooDeep)) << levels << ": " << doc;
    const std::string sheet = sheet_csv(dir / "hostile.xlsx");
    EXPECT_TRUE(sheet.starts_with("ERROR sheet 「깊이」: xl/worksheets/sheet1.xml: " + kTooDeep))
        << levels << ": " << sheet;
  }
}

}  // namespace
}  // namespace vornix::links
