#include "links/doctext/document_text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "base/utf8.hpp"
#include "links/doctext/hwp_text.hpp"
#include "links/doctext/part_names.hpp"
#include "links/doctext/pdf_text.hpp"
#include "links/doctext/tidy_text.hpp"
#include "links/doctext/zip_xml_text.hpp"

namespace vornix::links {

namespace {

std::optional<std::uint32_t> only(std::string_view entry, std::string_view wanted) {
  return same_part_name(entry, wanted) ? std::optional<std::uint32_t>(0) : std::nullopt;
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
  const std::string ext = document_extension(path);
  Result<std::string> raw;
  if (ext == "pdf") {
    raw = read_pdf_text(path);
  } else if (ext == "docx" || ext == "docm" || ext == "dotx") {
    raw = zip_xml_text(path, [](std::string_view n) { return only(n, "word/document.xml"); }, std::nullopt, WORD_TAGS);
  } else if (ext == "odt" || ext == "odp") {
    raw = zip_xml_text(path, [](std::string_view n) { return only(n, "content.xml"); }, std::nullopt, ODF_TAGS);
  } else if (ext == "pptx" || ext == "ppsx" || ext == "potx") {
    raw = zip_xml_text(path, [](std::string_view n) { return part_number(n, "ppt/slides/slide"); }, "Slide", PPTX_TAGS);
  } else if (ext == "hwp") {
    raw = read_hwp_text(path);
  } else if (ext == "hwpx") {
    raw = read_hwpx_text(path);
  } else {
    return fail("no text reader for ." + ext);
  }
  if (!raw) return raw;
  return tidy_document_text(*raw);
}

}  // namespace vornix::links
