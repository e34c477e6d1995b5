#pragma once
// Shared by the workbook fuzzers: every sheet of an opened workbook read, cut into rows and
// written as CSV. Failures must carry a text; readers that decode text themselves (xls, xlsb)
// must give valid UTF-8.
#include <cstdlib>

#include "base/utf8.hpp"
#include "links/sheets/sheet_text.hpp"
#include "links/sheets/workbook.hpp"

namespace vornix::test {

inline void read_every_sheet(Result<std::unique_ptr<links::Workbook>> book, bool check_utf8) {
  if (!book) {
    if (book.error().empty()) std::abort();
    return;
  }
  const auto& names = (*book)->sheet_names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (check_utf8 && !utf8::is_valid(names[i])) std::abort();
    auto rows = links::read_rows(**book, i);
    if (!rows) {
      if (rows.error().empty()) std::abort();
      continue;
    }
    const std::string csv = links::sheet_to_csv(*rows);
    if (check_utf8 && !utf8::is_valid(csv)) std::abort();
  }
}

}  // namespace vornix::test
