/*
 * Decides what kind of file a link leads to and words that kind, its size and its name for display
 * or comparison. classify_link goes by the extension through file_format and sniffs the first
 * bytes when that settles nothing; kind_label then combines the kind with the extension of a name.
 * The name helpers share one rule for where an extension starts, and the case helpers use ICU's
 * root locale so that results don't vary with the machine's language.
 */
#include "links/link_kinds.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdio>

#include "base/ascii.hpp"
#include "base/compose_hangul.hpp"
#include "links/bounded_read.hpp"
#include "links/formats/file_format.hpp"

namespace vornix::links {

namespace {

// link_extension and name_stem both split here, so their results fit together: "a.tar.gz" gives
// "gz" and "a.tar". Slashes are not looked at, so this expects a bare name, not a path.
std::size_t extension_dot(std::string_view name) {
  auto dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? std::string_view::npos : dot;
}

std::string upper_text(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

}  // namespace

std::string_view kind_name(LinkKind kind) {
  switch (kind) {
    case LinkKind::text: return "text";
    case LinkKind::sheet: return "sheet";
    case LinkKind::document: return "document";
    case LinkKind::image: return "image";
    case LinkKind::binary: return "binary";
  }
  return "text";
}

std::string lower_text(std::string_view text) {
  std::string out;
  // Under Turkish rules "I" would become a dotless "ı", and names that differ just in case would
  // stop matching.
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// Composing comes first so that a Hangul syllable stored as separate letters, as macOS file names
// may have it, gives the same key as the single composed character.
std::string folded_name(std::string_view text) { return lower_text(compose_hangul(text)); }

std::string link_extension(std::string_view name) {
  auto dot = extension_dot(name);
  return dot == std::string_view::npos ? std::string() : lower_text(name.substr(dot + 1));
}

// The result is a view into `name`, so the text behind `name` must outlive it.
std::string_view name_stem(std::string_view name) {
  auto dot = extension_dot(name);
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

LinkKind classify_link(std::string_view path) {
  const FileFormat format = file_format(path);
  if (is_workbook(format)) return LinkKind::sheet;
  if (is_document(format)) return LinkKind::document;
  if (format == FileFormat::image) return LinkKind::image;
  if (format == FileFormat::binary) return LinkKind::binary;
  // An unreadable file counts as text, which leaves it to the later read to report the error. An
  // empty file has no zero byte and is text as well.
  auto head = read_head(std::string(path), kSniffBytes);
  if (!head) return LinkKind::text;
  const std::string& bytes = *head;
  // This test must come before the search for a zero byte: in UTF-16 each ASCII letter carries
  // one, so such text would otherwise be called binary.
  if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF')))
    return LinkKind::text;
  return bytes.find('\0') == std::string::npos ? LinkKind::text : LinkKind::binary;
}

std::string kind_label(LinkKind kind, std::string_view name) {
  std::string ext = link_extension(name);
  std::string upper = upper_text(ext);
  switch (kind) {
    case LinkKind::text: return ext == "csv" || ext == "tsv" ? ascii_upper(ext) + " text" : "text";
    case LinkKind::sheet: return "spreadsheet (Excel)";
    case LinkKind::document:
      if (ext == "pdf") return "PDF document";
      if (ext == "hwp" || ext == "hwpx") return "한글 (Hangul) document";
      // Presentations are picked out by extension because FileFormat::open_document covers both
      // odt and odp; an odt falls through to the Word label.
      if (ext == "odp" || ext == "pptx" || ext == "ppsx" || ext == "potx") return "slide deck";
      return "Word document";
    case LinkKind::image: return upper + " image";
    case LinkKind::binary: return ext.empty() ? "binary file" : upper + " file (binary)";
  }
  return "text";
}

std::string size_text(std::uint64_t bytes) {
  char buf[64];
  if (bytes < 1024) return std::to_string(bytes) + " B";
  // printf rounds an exact half to the even digit, as the sizes are meant to read.
  if (bytes < 1048576) {
    // 1,536 bytes are 1.5 and print as "2 KB", and 2,560 bytes are 2.5 and print as "2 KB" too.
    // The unit is chosen before rounding, so 1,048,575 bytes read "1024 KB".
    std::snprintf(buf, sizeof buf, "%.0f KB", static_cast<double>(bytes) / 1024.0);
    return buf;
  }
  return megabytes_text(bytes);
}

std::string megabytes_text(std::uint64_t bytes) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f MB", static_cast<double>(bytes) / 1048576.0);
  return buf;
}

}  // namespace vornix::links
