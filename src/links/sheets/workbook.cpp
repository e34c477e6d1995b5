/*
 * Picks a reader for a workbook and holds the value helpers that the readers share. Both open
 * functions go through one dispatcher, which handles xls first, turns away encrypted packages, and
 * only then opens a zip for the other three formats. Failures there, running out of memory
 * included, come back as error results. Detecting the format from content is a separate step that
 * returns a format and opens no workbook.
 */
#include "links/sheets/workbook.hpp"

#include <bit>
#include <cstring>
#include <new>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "links/doctext/file_head.hpp"
#include "links/sheets/readers.hpp"

namespace vornix::links {

namespace {

constexpr const char* kEncryptedWorkbook = "the workbook is password-protected";

}  // namespace

// Styles resolve to number kinds in one pass at the first lookup, and later calls index the cache.
// Only a changed style count triggers a rebuild, so custom formats must be added before the first
// lookup. A style past the table is plain.
NumberKind StyleFormats::kind(std::uint64_t style) const {
  if (style >= styles_.size()) return NumberKind::plain;
  if (cache_.size() != styles_.size()) {
    cache_.assign(styles_.size(), NumberKind::plain);
    for (std::size_t i = 0; i < styles_.size(); ++i) {
      const std::uint32_t id = styles_[i];
      NumberKind k = builtin_number_kind(id);
      // A workbook may spell out a built-in id too; its own code wins.
      for (const auto& [cid, ckind] : custom_) {
        if (cid == id) k = ckind;
      }
      cache_[i] = k;
    }
  }
  return cache_[static_cast<std::size_t>(style)];
}

SheetCell number_cell(double v, NumberKind kind, bool date1904) {
  if (kind == NumberKind::plain) return v;
  return DateTimeCell{v, kind == NumberKind::duration, date1904};
}

// The two low bits are flags: bit 0 divides by 100, bit 1 marks an integer in the upper 30 bits.
// For example, 0x25B has both set and holds 150, giving 1.5.
SheetCell rk_cell(std::uint32_t rk, NumberKind kind, bool date1904) {
  const bool x100 = rk & 1, integer = rk & 2;
  double v = 0;
  if (integer) {
    // The signed shift keeps negatives: 0xFFFFFFFE gives -1.
    const auto n = static_cast<std::int32_t>(rk) >> 2;
    if (!x100 && kind == NumberKind::plain) return static_cast<std::int64_t>(n);
    v = x100 ? n / 100.0 : static_cast<double>(n);
  } else {
    // The 30 bits are the top of a double whose low bits are zero: 0x3FF00000 becomes 1.0.
    const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
    v = std::bit_cast<double>(bits);
    if (x100) v /= 100.0;
  }
  return number_cell(v, kind, date1904);
}

// `p` must hold 2 × `units` bytes. A surrogate without its partner is passed on as it stands.
void append_utf16le(std::string& out, const unsigned char* p, std::size_t units) {
  for (std::size_t i = 0; i < units; ++i) {
    char32_t c = static_cast<char32_t>(p[2 * i] | (p[2 * i + 1] << 8));
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
      const char32_t lo = static_cast<char32_t>(p[2 * i + 2] | (p[2 * i + 3] << 8));
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    utf8::append(out, c);
  }
}

namespace {

// The format's reader over a file (`path`) or its bytes (`memory`): the one place that knows
// which reader reads which format.
Result<std::unique_ptr<Workbook>> open_with(const std::filesystem::path* path, std::string* memory,
                                           WorkbookFormat format) try {
  // Must precede the encryption check, since a plain xls is a compound file too.
  if (format == WorkbookFormat::xls) return open_xls(path, memory);
  // An encrypted xlsx or xlsb is a compound file where the zip archive would be.
  if (is_encrypted_workbook(path, memory)) return fail(kEncryptedWorkbook);
  auto zip = path ? ZipParts::open(*path) : ZipParts::from_memory(std::move(*memory));
  if (!zip) return fail(zip.error());
  switch (format) {
    case WorkbookFormat::xlsx: return open_xlsx(std::move(*zip));
    case WorkbookFormat::xlsb: return open_xlsb(std::move(*zip));
    default: return open_ods(std::move(*zip));
  }
} catch (const std::bad_alloc&) {
  return fail(kOutOfMemoryText);
}

}  // namespace

Result<std::unique_ptr<Workbook>> open_workbook(const std::filesystem::path& path, WorkbookFormat format) {
  return open_with(&path, nullptr, format);
}

Result<std::unique_ptr<Workbook>> open_workbook_from_memory(std::string bytes, WorkbookFormat format) {
  return open_with(nullptr, &bytes, format);
}

std::optional<WorkbookFormat> workbook_format_by_content(const std::filesystem::path& path) {
  const std::string head = file_head(path, 8);
  if (starts_as_compound_file(head)) return WorkbookFormat::xls;
  if (!starts_as_zip(head)) return std::nullopt;
  auto zip = ZipParts::open(path);
  if (!zip) return std::nullopt;
  auto mimetype = zip->read("mimetype");
  // A prefix match also accepts the spreadsheet template type, which adds a suffix.
  if (mimetype && *mimetype && (*mimetype)->starts_with("application/vnd.oasis.opendocument.spreadsheet"))
    return WorkbookFormat::ods;
  if (!zip->has("[Content_Types].xml")) return std::nullopt;
  // The package's workbook part says which: the main part its relationships name, else the usual
  // name of either.
  std::string main;
  if (auto rels = zip->read(kPackageRelationshipsPart); rels && *rels) {
    if (auto parsed = parse_relationships(**rels, ""))
      if (auto part = office_document_part(*parsed)) main = ascii_lower(*part);
  }
  // The usual names count only when the relationships gave no main part; a main part with another
  // ending yields no format.
  const auto named = [&](std::string_view ending, const char* usual) {
    return main.empty() ? zip->has(usual) : main.ends_with(ending);
  };
  if (named("workbook.xml", "xl/workbook.xml")) return WorkbookFormat::xlsx;
  if (named("workbook.bin", "xl/workbook.bin")) return WorkbookFormat::xlsb;
  return std::nullopt;
}

}  // namespace vornix::links
