// Password-protected Office Open XML files: an OLE compound file holding the encrypted package and
// its encryption info, where the zip archive would be. Every reader of those formats says the file
// is password-protected.
#include <gsf/gsf.h>
#include <gtest/gtest.h>

#include <map>

#include "links/doctext/document_text.hpp"
#include "links/doctext/zip_xml_text.hpp"
#include "links/sheets/read_sheet.hpp"
#include "links/sheets/workbook.hpp"
#include "support/temp_dir.hpp"

namespace vornix::links {
namespace {

// A compound file with these streams in its root storage (libgsf's writer).
void write_compound_file(const std::filesystem::path& path, const std::map<std::string, std::string>& streams) {
  gsf_init();
  GError* err = nullptr;
  GsfOutput* sink = gsf_output_stdio_new(path.c_str(), &err);
  ASSERT_NE(sink, nullptr);
  GsfOutfile* ole = gsf_outfile_msole_new(sink);
  for (const auto& [name, bytes] : streams) {
    GsfOutput* out = gsf_outfile_new_child(ole, name.c_str(), FALSE);
    gsf_output_write(out, bytes.size(), reinterpret_cast<const guint8*>(bytes.data()));
    gsf_output_close(out);
    g_object_unref(out);
  }
  gsf_output_close(GSF_OUTPUT(ole));
  g_object_unref(ole);
  if (!gsf_output_is_closed(sink)) gsf_output_close(sink);
  g_object_unref(sink);
}

TEST(EncryptedPackage, EveryReaderSaysPasswordProtected) {
  test::TempDir dir;
  const std::string info("\x04\x00\x04\x00\x40\x00\x00\x00<encryption/>", 21);
  const std::string package(600, '\xA5');
  write_compound_file(dir / "locked", {{"EncryptionInfo", info}, {"EncryptedPackage", package}});
  write_compound_file(dir / "odd-case", {{"encryptioninfo", info}, {"ENCRYPTEDPACKAGE", package}});
  write_compound_file(dir / "half", {{"EncryptedPackage", package}, {"Other", info}});
  const std::string document_locked = "the document is password-protected";
  const std::string workbook_locked = "can't open the workbook: the workbook is password-protected";
  struct Case {
    const char* file;
    const char* name;
    std::string want;
  } cases[] = {
      {"locked", "a.docx", document_locked},
      {"locked", "a.pptx", document_locked},
      {"odd-case", "a.DOCM", document_locked},
      {"locked", "a.xlsx", workbook_locked},
      {"locked", "a.xlsb", workbook_locked},
      {"odd-case", "a.xlsm", workbook_locked},
      {"locked", "a.xls", workbook_locked},
      // A compound file without both streams is no such package.
      {"half", "a.docx", "not a valid document (the file is damaged, or password-protected)"},
      {"half", "a.xlsx", "can't open the workbook: not a zip package (the file is damaged, or of another kind)"},
  };
  for (const auto& c : cases) {
    const auto path = dir / c.name;
    std::filesystem::copy_file(dir / c.file, path, std::filesystem::copy_options::overwrite_existing);
    const bool sheet = std::string_view(c.name).find(".xl") != std::string_view::npos;
    const std::string error = sheet ? read_sheet(path, std::nullopt).error() : extract_document_text(path).error();
    EXPECT_EQ(error, c.want) << c.file << " as " << c.name;
  }
  // In memory, as the fuzzers read them.
  const std::string bytes = test::read_file(dir / "locked");
  EXPECT_EQ(open_workbook_from_memory(bytes, WorkbookFormat::xlsx).error(), "the workbook is password-protected");
  EXPECT_EQ(open_workbook_from_memory(bytes, WorkbookFormat::xlsb).error(), "the workbook is password-protected");
  const auto any = [](std::string_view) { return std::optional<std::uint32_t>(0); };
  EXPECT_EQ(zip_xml_text_from_memory(bytes, any, std::nullopt, WORD_TAGS).error(), document_locked);
}

}  // namespace
}  // namespace vornix::links
