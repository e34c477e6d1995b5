#include "links/sheets/read_sheet.hpp"

#include <dlfcn.h>
#include <unicode/ustring.h>
#include <unicode/uvernum.h>

#include <algorithm>
#include <deque>
#include <string>
#include <type_traits>

#include "base/utf8.hpp"
#include "links/compose_hangul.hpp"
#include "links/file_format.hpp"
#include "links/sheets/icu_runtime.hpp"
#include "links/sheets/sheet_text.hpp"
#include "links/sheets/workbook.hpp"

namespace vornix::links {

namespace {

std::optional<WorkbookFormat> workbook_format(const std::filesystem::path& path) {
  switch (file_format(path.string())) {
    case FileFormat::xls: return WorkbookFormat::xls;
    case FileFormat::xlsx: return WorkbookFormat::xlsx;
    case FileFormat::xlsb: return WorkbookFormat::xlsb;
    case FileFormat::ods: return WorkbookFormat::ods;
    default: return std::nullopt;
  }
}

Result<std::unique_ptr<Workbook>> open_any(const std::filesystem::path& path) {
  if (const auto format = workbook_format(path)) return open_workbook(path, *format);
  for (const auto format : {WorkbookFormat::xls, WorkbookFormat::xlsx, WorkbookFormat::xlsb, WorkbookFormat::ods}) {
    if (auto book = open_workbook(path, format)) return book;
  }
  return fail("Cannot detect file format");
}

// ICU's case mapping, loaded when a sheet is first chosen by name: reading a workbook's first
// sheet never loads ICU.
struct IcuCase {
  decltype(&::u_strFromUTF8WithSub) from_utf8 = nullptr;
  decltype(&::u_strToUTF8WithSub) to_utf8 = nullptr;
  decltype(&::u_strToLower) to_lower = nullptr;
};

const IcuCase* icu_case() {
  static const IcuCase* const loaded = []() -> const IcuCase* {
    static IcuCase api;
    const bool bound = bind_icu(api.from_utf8, VORNIX_ICU_NAME(u_strFromUTF8WithSub)) &&
                       bind_icu(api.to_utf8, VORNIX_ICU_NAME(u_strToUTF8WithSub)) &&
                       bind_icu(api.to_lower, VORNIX_ICU_NAME(u_strToLower));
    return bound ? &api : nullptr;
  }();
  return loaded;
}

// Runs an ICU call that fills a buffer: sized by a first call when the guess is short.
template <class Char, class Call>
bool icu_fill(std::basic_string<Char>& out, std::size_t guess, Call&& call) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    out.resize(std::max<std::size_t>(guess, 1));
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = call(out.data(), static_cast<int32_t>(out.size()), status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      guess = static_cast<std::size_t>(n);
      continue;
    }
    if (U_FAILURE(status)) return false;
    out.resize(static_cast<std::size_t>(n));
    return true;
  }
  return false;
}

// Composed Hangul, lower-cased by the root locale's rules (invalid UTF-8 as U+FFFD).
std::string folded(std::string_view text) {
  const std::string composed = compose_hangul(text);
  const IcuCase* icu = icu_case();
  if (!icu || composed.size() > INT32_MAX / 4) return composed;
  std::u16string units, lower;
  std::string out;
  const bool ok =
      icu_fill(units, composed.size(),
               [&](UChar* d, int32_t cap, UErrorCode& st) {
                 int32_t n = 0;
                 icu->from_utf8(d, cap, &n, composed.data(), static_cast<int32_t>(composed.size()), 0xFFFD, nullptr, &st);
                 return n;
               }) &&
      icu_fill(lower, units.size(),
               [&](UChar* d, int32_t cap, UErrorCode& st) {
                 return icu->to_lower(d, cap, units.data(), static_cast<int32_t>(units.size()), "", &st);
               }) &&
      icu_fill(out, lower.size() * 3, [&](char* d, int32_t cap, UErrorCode& st) {
        int32_t n = 0;
        icu->to_utf8(d, cap, &n, lower.data(), static_cast<int32_t>(lower.size()), 0xFFFD, nullptr, &st);
        return n;
      });
  return ok ? out : composed;
}

}  // namespace

namespace {

// Builds the rows while the cells are walked. Cells that come row by row, left to right (as
// workbooks store them) go straight into their row; the others are set aside, at most
// `aside_limit` of them, and placed at the end, later ones over earlier ones. Nothing is stored
// once the range is over the cell cap (it only gets larger), and past the aside limit the rows are
// dropped for a second walk, so memory stays within what the finished rows need.
class RowBuilder {
 public:
  explicit RowBuilder(std::size_t aside_limit) : aside_limit_(aside_limit) {}

  void add(CellRun&& run) {
    if (is_empty(run.value) || run.rows == 0 || run.cols == 0) return;
    top_ = std::min(top_, run.row);
    left_ = std::min(left_, run.col);
    bottom_ = std::max(bottom_, run.row + run.rows);
    right_ = std::max(right_, run.col + run.cols);
    if (!storing_) return;
    if (too_large()) return stop_storing();
    if (run.rows == 1 && run.row >= floor_row_ && !rows_.empty() && rows_.back().row == run.row &&
        run.col >= rows_.back().first_col + rows_.back().cells.size()) {
      auto& cells = rows_.back().cells;
      cells.resize(run.col - rows_.back().first_col);  // the gap before it stays empty
      append(cells, std::move(run));
    } else if (run.rows == 1 && run.row >= floor_row_ && (rows_.empty() || run.row > rows_.back().row)) {
      rows_.push_back({run.row, run.col, {}});
      // As wide as the range so far: rows of a sheet are mostly alike, and finish() widens every
      // row to the range anyway, so this spares the regrowing without holding more.
      rows_.back().cells.reserve(right_ - run.col);
      append(rows_.back().cells, std::move(run));
    } else if (aside_.size() < aside_limit_) {
      // Cells in the rows a set-aside run covers are set aside too, so the later one still wins.
      floor_row_ = std::max(floor_row_, run.row + run.rows);
      aside_.push_back(std::move(run));
    } else {
      stop_storing();
      second_walk_ = true;
    }
  }

  bool empty() const { return top_ == UINT64_MAX; }
  bool too_large() const {
    const std::uint64_t height = bottom_ - top_, width = right_ - left_;
    return width > kMaxSheetCells || height > kMaxSheetCells || width * height > kMaxSheetCells;
  }
  std::string too_large_text() const {
    return "too large to read (" + std::to_string(bottom_ - top_) + " rows × " + std::to_string(right_ - left_) +
           " columns; at most 5,000,000 cells)";
  }
  bool needs_second_walk() const { return second_walk_; }

  // The rows of the range (not empty, not too large). After a second walk, give its cells to place().
  std::vector<SheetRow> finish() {
    const std::uint64_t width = right_ - left_;
    std::vector<SheetRow> grid(bottom_ - top_);
    for (auto& stored : rows_) {
      SheetRow& row = grid[stored.row - top_];
      if (stored.first_col == left_) {
        row = std::move(stored.cells);
        row.resize(width);
      } else {
        row.resize(width);
        std::move(stored.cells.begin(), stored.cells.end(), row.begin() + (stored.first_col - left_));
      }
    }
    std::deque<StoredRow>().swap(rows_);
    for (auto& row : grid) row.resize(width);
    for (auto& run : aside_) place(grid, std::move(run));
    std::vector<CellRun>().swap(aside_);
    return grid;
  }

  void place(std::vector<SheetRow>& grid, CellRun&& run) const {
    if (is_empty(run.value)) return;
    // Clipped to the range, should a reader give different cells the second time.
    const std::uint64_t r_end = std::min(run.row + run.rows, bottom_), c_end = std::min(run.col + run.cols, right_);
    const std::uint64_t r0 = std::max(run.row, top_), c0 = std::max(run.col, left_);
    if (r0 + 1 == r_end && c0 + 1 == c_end) {
      grid[r0 - top_][c0 - left_] = std::move(run.value);
      return;
    }
    for (std::uint64_t r = r0; r < r_end; ++r) {
      for (std::uint64_t c = c0; c < c_end; ++c) grid[r - top_][c - left_] = run.value;
    }
  }

 private:
  struct StoredRow {
    std::uint64_t row, first_col;
    SheetRow cells;  // from first_col on
  };

  static void append(SheetRow& cells, CellRun&& run) {
    for (std::uint64_t i = 1; i < run.cols; ++i) cells.push_back(run.value);
    cells.push_back(std::move(run.value));
  }

  void stop_storing() {
    storing_ = false;
    std::deque<StoredRow>().swap(rows_);
    std::vector<CellRun>().swap(aside_);
  }

  std::size_t aside_limit_;
  std::uint64_t top_ = UINT64_MAX, left_ = UINT64_MAX, bottom_ = 0, right_ = 0;  // bottom, right exclusive
  std::uint64_t floor_row_ = 0;  // rows stored from here on
  // A deque: grows without copying what it holds, in blocks the heap reuses, where a vector
  // of a big sheet's rows would move to ever larger fresh mappings.
  std::deque<StoredRow> rows_;
  std::vector<CellRun> aside_;
  bool storing_ = true, second_walk_ = false;
};

}  // namespace

Result<std::vector<SheetRow>> read_rows(Workbook& book, std::size_t index, std::size_t aside_limit) {
  RowBuilder builder(aside_limit);
  auto walked = book.visit_cells(index, [&](CellRun&& run) { builder.add(std::move(run)); });
  if (!walked) return fail(walked.error());
  if (builder.empty()) return std::vector<SheetRow>{};
  if (builder.too_large()) return fail(builder.too_large_text());
  auto rows = builder.finish();
  if (builder.needs_second_walk()) {
    walked = book.visit_cells(index, [&](CellRun&& run) { builder.place(rows, std::move(run)); });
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
