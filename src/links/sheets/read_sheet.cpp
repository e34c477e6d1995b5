#include "links/sheets/read_sheet.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <string>

#include "base/utf8.hpp"
#include "links/compose_hangul.hpp"
#include "links/sheets/sheet_text.hpp"
#include "links/sheets/workbook.hpp"

namespace vornix::links {

namespace {

std::optional<WorkbookFormat> format_of_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  if (ext == "xls" || ext == "xla") return WorkbookFormat::xls;
  if (ext == "xlsx" || ext == "xlsm" || ext == "xlam") return WorkbookFormat::xlsx;
  if (ext == "xlsb") return WorkbookFormat::xlsb;
  if (ext == "ods") return WorkbookFormat::ods;
  return std::nullopt;
}

Result<std::unique_ptr<Workbook>> open_any(const std::filesystem::path& path) {
  if (const auto format = format_of_extension(path)) return open_workbook(path, *format);
  for (const auto format : {WorkbookFormat::xls, WorkbookFormat::xlsx, WorkbookFormat::xlsb, WorkbookFormat::ods}) {
    if (auto book = open_workbook(path, format)) return book;
  }
  return fail("Cannot detect file format");
}

std::string folded(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(compose_hangul(text)).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

}  // namespace

Result<std::vector<SheetRow>> read_rows(Workbook& book, std::size_t index, std::size_t keep_limit) {
  std::uint64_t top = UINT64_MAX, left = UINT64_MAX, bottom = 0, right = 0;  // bottom, right exclusive
  // The cells of the first walk are kept while there are few enough of them, so a sheet of ordinary
  // size is parsed once; past the limit they are dropped and a second walk fills the rows.
  std::vector<CellRun> kept;
  bool keeping = true;
  auto walked = book.visit_cells(index, [&](CellRun&& run) {
    if (is_empty(run.value) || run.rows == 0 || run.cols == 0) return;
    top = std::min(top, run.row);
    left = std::min(left, run.col);
    bottom = std::max(bottom, run.row + run.rows);
    right = std::max(right, run.col + run.cols);
    if (!keeping) return;
    if (kept.size() < keep_limit) {
      kept.push_back(std::move(run));
    } else {
      keeping = false;
      std::vector<CellRun>().swap(kept);
    }
  });
  if (!walked) return fail(walked.error());
  if (top == UINT64_MAX) return std::vector<SheetRow>{};
  const std::uint64_t height = bottom - top, width = right - left;
  if (width > kMaxSheetCells || height > kMaxSheetCells || width * height > kMaxSheetCells) {
    return fail("too large to read (" + std::to_string(height) + " rows × " + std::to_string(width) +
                " columns; at most 5,000,000 cells)");
  }
  std::vector<SheetRow> rows(height, SheetRow(width));
  auto place = [&](CellRun&& run) {
    if (is_empty(run.value)) return;
    // Clipped to the range, should a reader give different cells the second time.
    const std::uint64_t r_end = std::min(run.row + run.rows, bottom), c_end = std::min(run.col + run.cols, right);
    const std::uint64_t r0 = std::max(run.row, top), c0 = std::max(run.col, left);
    if (r0 + 1 == r_end && c0 + 1 == c_end) {
      rows[r0 - top][c0 - left] = std::move(run.value);
      return;
    }
    for (std::uint64_t r = r0; r < r_end; ++r) {
      for (std::uint64_t c = c0; c < c_end; ++c) rows[r - top][c - left] = run.value;
    }
  };
  if (keeping) {
    for (auto& run : kept) place(std::move(run));
  } else {
    walked = book.visit_cells(index, place);
    if (!walked) return fail(walked.error());
  }
  // Every row from the top of the range to its last row holds a value somewhere, so there are no
  // trailing empty rows to drop here.
  return rows;
}

Result<SheetData> read_sheet(const std::filesystem::path& path, std::optional<std::string_view> sheet) {
  auto book = open_any(path);
  if (!book) return fail("can't open the workbook: " + book.error());
  SheetData data;
  data.sheets = (*book)->sheet_names();
  const std::string_view wanted = sheet ? utf8::trim(*sheet) : std::string_view{};
  std::size_t index = 0;
  if (wanted.empty()) {
    if (data.sheets.empty()) return fail("the workbook has no sheets");
  } else {
    const std::string wanted_folded = folded(wanted);
    index = data.sheets.size();
    for (std::size_t i = 0; i < data.sheets.size(); ++i) {
      if (data.sheets[i] == wanted || folded(data.sheets[i]) == wanted_folded) {
        index = i;
        break;
      }
    }
    if (index == data.sheets.size()) {
      return fail("no sheet 「" + std::string(wanted) + "」; its sheets: " + sheet_list_text(data.sheets));
    }
  }
  data.name = data.sheets[index];
  auto rows = read_rows(**book, index);
  if (!rows) return fail("sheet 「" + data.name + "」: " + rows.error());
  data.rows = std::move(*rows);
  return data;
}

}  // namespace vornix::links
