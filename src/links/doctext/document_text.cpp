#include "links/doctext/document_text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/utf8.hpp"
#include "links/doctext/encrypted_package.hpp"
#include "links/doctext/hwp_text.hpp"
#include "links/doctext/package_relationships.hpp"
#include "links/doctext/part_names.hpp"
#include "links/doctext/pdf_text.hpp"
#include "links/doctext/text_room.hpp"
#include "links/doctext/tidy_text.hpp"
#include "links/doctext/zip_xml_text.hpp"
#include "links/formats/file_format.hpp"

namespace vornix::links {

namespace {

std::optional<std::uint32_t> only(std::string_view entry, std::string_view wanted) {
  return same_part_name(entry, wanted) ? std::optional<std::uint32_t>(0) : std::nullopt;
}

std::optional<std::uint32_t> only_main(std::string_view entry, std::string_view main_part) {
  return only(entry, main_part);
}

// Slides are numbered by their part names in the slides folder beside the presentation part.
std::optional<std::uint32_t> slide_of_main(std::string_view entry, std::string_view main_part) {
  return part_number(entry, part_dir(main_part) + "slides/slide");
}

// The name picks the Hangul reader, but files are often named for the other form (HWP 5 compound
// files downloaded as .hwpx): when the reader fails on a file that plainly is the other form, that
// form's reader reads it.
Result<std::string> read_hangul_text(const std::filesystem::path& path, bool named_hwpx) {
  auto raw = named_hwpx ? read_hwpx_text(path) : read_hwp_text(path);
  if (raw) return raw;
  const std::string head = file_head(path, 8);
  if (named_hwpx && starts_as_compound_file(head)) return read_hwp_text(path);
  if (!named_hwpx && starts_as_zip(head)) return read_hwpx_text(path);
  return raw;
}

}  // namespace

std::string document_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "";
  const std::string ext = utf8::decode_lossy(std::string_view(name).substr(dot + 1));
  std::string lower;
  icu::UnicodeString::fromUTF8(ext).toLower(icu::Locale::getRoot()).toUTF8String(lower);
  return lower;
}

Result<std::string> extract_document_text(const std::filesystem::path& path) {
  Result<std::string> raw;
  switch (file_format(path.string())) {
    case FileFormat::pdf: raw = read_pdf_text(path); break;
    case FileFormat::word:
      raw = zip_xml_text(path, PackageSelector{"word/document.xml", only_main}, std::nullopt, WORD_TAGS);
      break;
    case FileFormat::open_document:
      raw = zip_xml_text(path, [](std::string_view n) { return only(n, "content.xml"); }, std::nullopt, ODF_TAGS);
      break;
    case FileFormat::slides:
      raw = zip_xml_text(path, PackageSelector{"ppt/presentation.xml", slide_of_main}, "Slide", PPTX_TAGS);
      break;
    case FileFormat::hwp: raw = read_hangul_text(path, false); break;
    case FileFormat::hwpx: raw = read_hangul_text(path, true); break;
    default: return fail("no text reader for ." + document_extension(path));
  }
  if (!raw) return raw;
  const bool cut = cut_to_text_limit(*raw);
  tidy_document_text_in_place(*raw);
  if (!cut) return raw;
  // The model is told that the text it pages through is not the whole document.
  if (*raw == "\n") raw->clear();
  raw->append(text_cut_note());
  return raw;
}

}  // namespace vornix::links
