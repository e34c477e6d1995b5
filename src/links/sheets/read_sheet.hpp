#pragma once
// Opens a workbook (xls, xlsx, xlsb or ods), chooses a sheet by name and gives its used range.
// Reads the file synchronously: call it from blocking work only.
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "links/sheets/sheet_cell.hpp"

namespace vornix::links {

// `sheet`: trimmed, then matched exactly or by folded form (Hangul composed, lower-cased); none
// or blank chooses the first sheet. Error texts are meant for the model.
Result<SheetData> read_sheet(const std::filesystem::path& path, std::optional<std::string_view> sheet);

}  // namespace vornix::links
