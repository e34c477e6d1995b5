#pragma once
// The format readers behind open_workbook, and small helpers they share.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "links/sheets/number_format.hpp"
#include "links/sheets/workbook.hpp"
#include "links/sheets/zip_parts.hpp"

namespace vornix::links {

Result<std::unique_ptr<Workbook>> open_xlsx(ZipParts zip);
Result<std::unique_ptr<Workbook>> open_xlsb(ZipParts zip);
Result<std::unique_ptr<Workbook>> open_ods(ZipParts zip);
// The OLE compound file in a file or in memory.
Result<std::unique_ptr<Workbook>> open_xls(const std::filesystem::path* path, std::string* memory);
// Whether the file or the bytes are a password-protected xlsx or xlsb (an encrypted package in a
// compound file, where the zip archive would be).
bool is_encrypted_workbook(const std::filesystem::path* path, const std::string* memory);

// Number formats by style index, as the OOXML and BIFF styles give them: each style's format id,
// and the codes of the workbook's own formats. Unknown indexes are "General".
class StyleFormats {
 public:
  void add_format(std::uint32_t id, std::string_view code) { custom_.emplace_back(id, format_code_kind(code)); }
  void add_style(std::uint32_t format_id) { styles_.push_back(format_id); }
  NumberKind kind(std::uint64_t style) const;

 private:
  std::vector<std::pair<std::uint32_t, NumberKind>> custom_;
  std::vector<std::uint32_t> styles_;
  mutable std::vector<NumberKind> cache_;
};

// A number under a style: a date-time cell when its format is one, else a float.
SheetCell number_cell(double v, NumberKind kind, bool date1904);

// BIFF and xlsb RK numbers: an integer when the integer flag is set without the ×100 flag.
SheetCell rk_cell(std::uint32_t rk, NumberKind kind, bool date1904);

// UTF-16LE code units to UTF-8 (unpaired surrogates become U+FFFD).
void append_utf16le(std::string& out, const unsigned char* p, std::size_t units);

}  // namespace vornix::links
