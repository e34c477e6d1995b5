#pragma once
// Sheet cells as text: one cell, rows as CSV, and a list of sheet names for messages.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "links/sheets/sheet_cell.hpp"

namespace vornix::links {

std::string cell_text(const SheetCell& cell);

// The length of a cell's text as a CSV field, quotes included.
std::size_t csv_field_size(const SheetCell& cell);

// Rows joined with "," and ended with "\n", empty cells as empty fields; a field holding a comma,
// quotation mark, line feed or carriage return is quoted, its quotation marks doubled. A read
// stopped under a ReadStopScope ends the text early at a row's end: the caller, who asks the scope,
// then drops it.
std::string sheet_to_csv(const SheetGrid& rows);
// The same text handed to `write` in pieces of whole rows (about 64 KiB each) as it is made, for
// a caller that writes it out without holding all of it; a stopped read writes no further piece.
void sheet_to_csv(const SheetGrid& rows, const std::function<void(std::string_view)>& write);

// 「Sheet1」, 「성적」
std::string sheet_list_text(const std::vector<std::string>& names);

}  // namespace vornix::links
