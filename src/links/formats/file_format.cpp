/*
 * Sorts a path into a FileFormat by the extension of its last component, without opening the file.
 * file_format cuts out the extension, lower-cases it and looks it up in a fixed table, and
 * is_workbook and is_document then group the result. What falls in neither group is image, binary
 * or unknown, and classify_link looks at a file's content just for unknown.
 */
#include "links/formats/file_format.hpp"

#include <string>

#include "base/ascii.hpp"

namespace vornix::links {

namespace {

struct FormatName {
  std::string_view ext;
  FileFormat format;
};

// Extensions stand here in lower case and without the dot, because the lookup compares them with
// lower-cased text. The binary rows matter too: an extension left out gives unknown, and
// classify_link then opens the file and calls it text when its first bytes hold no zero.
constexpr FormatName kFormatNames[] = {
    {"pdf", FileFormat::pdf},         {"docx", FileFormat::word},           {"docm", FileFormat::word},
    {"dotx", FileFormat::word},       {"odt", FileFormat::open_document},   {"odp", FileFormat::open_document},
    {"pptx", FileFormat::slides},     {"ppsx", FileFormat::slides},         {"potx", FileFormat::slides},
    {"hwp", FileFormat::hwp},         {"hwpx", FileFormat::hwpx},           {"xls", FileFormat::xls},
    {"xla", FileFormat::xls},         {"xlsx", FileFormat::xlsx},           {"xlsm", FileFormat::xlsx},
    {"xlam", FileFormat::xlsx},       {"xlsb", FileFormat::xlsb},           {"ods", FileFormat::ods},
    {"png", FileFormat::image},       {"jpg", FileFormat::image},           {"gif", FileFormat::image},
    {"jpeg", FileFormat::image},      {"webp", FileFormat::image},          {"doc", FileFormat::binary},
    {"ppt", FileFormat::binary},      {"key", FileFormat::binary},          {"pages", FileFormat::binary},
    {"numbers", FileFormat::binary},  {"zip", FileFormat::binary},          {"7z", FileFormat::binary},
    {"rar", FileFormat::binary},      {"gz", FileFormat::binary},           {"tar", FileFormat::binary},
    {"heic", FileFormat::binary},     {"heif", FileFormat::binary},         {"bmp", FileFormat::binary},
    {"tif", FileFormat::binary},      {"tiff", FileFormat::binary},         {"ico", FileFormat::binary},
    {"psd", FileFormat::binary},      {"ai", FileFormat::binary},           {"mp3", FileFormat::binary},
    {"m4a", FileFormat::binary},      {"wav", FileFormat::binary},          {"mp4", FileFormat::binary},
    {"mov", FileFormat::binary},      {"avi", FileFormat::binary},          {"webm", FileFormat::binary},
    {"exe", FileFormat::binary},      {"dmg", FileFormat::binary},          {"db", FileFormat::binary},
    {"sqlite", FileFormat::binary},
};

}  // namespace

FileFormat file_format(std::string_view path) {
  // Cutting at the last slash first keeps a dot in a folder name from counting: "/a.pdf/notes" is
  // looked at as "notes" and gives unknown.
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A name whose one dot comes first, such as ".pdf", has no extension, while "a.tar.gz" is looked
  // up as "gz". A name ending in a dot passes this test with an empty extension, which matches no
  // row.
  if (dot == std::string_view::npos || dot == 0) return FileFormat::unknown;
  // Every extension named here is ASCII, so ASCII case folding decides as Unicode lower case would
  // (and a workbook is read without loading ICU).
  const std::string ext = ascii_lower(name.substr(dot + 1));
  for (const auto& [known, format] : kFormatNames)
    if (ext == known) return format;
  return FileFormat::unknown;
}

// A format added to the enum belongs to no group until it is named here or in is_document. Until
// then classify_link sniffs its content as it does for unknown.
bool is_workbook(FileFormat format) {
  return format == FileFormat::xls || format == FileFormat::xlsx || format == FileFormat::xlsb ||
         format == FileFormat::ods;
}

bool is_document(FileFormat format) {
  return format == FileFormat::pdf || format == FileFormat::word || format == FileFormat::open_document ||
         format == FileFormat::slides || format == FileFormat::hwp || format == FileFormat::hwpx;
}

}  // namespace vornix::links
