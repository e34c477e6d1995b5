// A sheet's used range from the cells a workbook reader gives: only the cells that hold a value
// are kept, in row order, however far apart they lie.
#include <algorithm>
#include <map>
#include <new>
#include <numeric>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "links/doctext/read_stop.hpp"
#include "links/sheets/sheet_text.hpp"
#include "links/sheets/workbook.hpp"

namespace vornix::links {

namespace {

using Cell = SheetGrid::Cell;

std::uint64_t saturated_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}
std::uint64_t saturated_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? UINT64_MAX : product;
}

// Builds the grid while the cells are walked. Cells that come row by row, left to right (as
// workbooks store them) are appended; the others are set aside, at most `aside_limit` of them at
// a time, and merged in, later ones over earlier ones. Nothing is stored once the range is over
// the cell cap or its text over the byte cap (both only get larger), so what is held stays within
// what the cells of a range under the caps need; a repeated value is counted once per cell it
// covers, and stored shared. A stopped read stores nothing more.
//
// Stored places are kept as 32-bit offsets from the first stored cell, biased by 2^31 so that
// they sort as the places do: every stored cell lies within the cap of that one.
class GridBuilder {
 public:
  GridBuilder(std::size_t aside_limit, ReadBudget& budget) : aside_limit_(aside_limit), budget_(budget) {}

  void add(CellRun&& run) {
    if (is_empty(run.value) || run.rows == 0 || run.cols == 0) return;
    if (empty()) origin_row_ = run.row, origin_col_ = run.col;
    top_ = std::min(top_, run.row);
    left_ = std::min(left_, run.col);
    bottom_ = std::max(bottom_, run.row + run.rows);
    right_ = std::max(right_, run.col + run.cols);
    // Cells a later run covers again are counted twice: the bound holds all the same.
    text_bytes_ =
        saturated_add(text_bytes_, saturated_mul(csv_field_size(run.value), saturated_mul(run.rows, run.cols)));
    if (!storing_) return;
    if (too_large()) return stop_storing();
    // A text of its own is charged once, however many cells of the run show it; one that cells
    // showed before is theirs.
    std::uint64_t own = own_text_bytes(run.value);
    if (own > 0 && share_repeated(run.value)) own = 0;
    if (!budget_.charge(own)) return stop_storing();
    const std::uint32_t row = key(run.row, origin_row_), col = key(run.col, origin_col_);
    if (run.row >= floor_row_ && (cells_.empty() || row > cells_.back().row ||
                                  (run.rows == 1 && row == cells_.back().row && col > cells_.back().col))) {
      append(row, col, std::move(run));
    } else {
      // Cells in the rows a set-aside run covers are set aside too, so the later one still wins.
      floor_row_ = std::max(floor_row_, run.row + run.rows);
      if (!budget_.charge(kAsideBytes)) return stop_storing();
      aside_.push_back(std::move(run));
      if (aside_.size() > aside_limit_) merge_aside();
    }
  }

  bool empty() const { return top_ == UINT64_MAX; }
  bool stopped() const { return stopped_; }
  bool too_large() const { return too_many_cells() || csv_bytes() > kMaxSheetBytes; }
  std::string too_large_text() const {
    if (!too_many_cells()) {
      const std::uint64_t megabytes = saturated_add(csv_bytes(), (1 << 20) - 1) >> 20;
      return "too large to read (" + std::to_string(megabytes) + " MB of text; at most 128 MB)";
    }
    return "too large to read (" + std::to_string(bottom_ - top_) + " rows × " + std::to_string(right_ - left_) +
           " columns; at most 5,000,000 cells)";
  }

  // The grid of the range (not empty, not too large).
  SheetGrid finish() {
    merge_aside();
    const std::uint32_t row0 = key(top_, origin_row_), col0 = key(left_, origin_col_);
    for (Cell& cell : cells_) {
      cell.row -= row0;
      cell.col -= col0;
    }
    return SheetGrid(static_cast<std::uint32_t>(right_ - left_), static_cast<std::uint32_t>(bottom_ - top_),
                     std::move(cells_));
  }

 private:
  static constexpr std::uint32_t kBias = 1u << 31;
  static std::uint32_t key(std::uint64_t place, std::uint64_t origin) {
    return static_cast<std::uint32_t>(place - origin + kBias);
  }

  bool too_many_cells() const {
    const std::uint64_t height = bottom_ - top_, width = right_ - left_;
    return width > kMaxSheetCells || height > kMaxSheetCells || width * height > kMaxSheetCells;
  }
  // The CSV's length: every field, and a comma or line feed after each cell of the range.
  std::uint64_t csv_bytes() const { return saturated_add(text_bytes_, saturated_mul(bottom_ - top_, right_ - left_)); }

  // Asked every 65,536 cells stored: one run may repeat a value over millions of them.
  bool stop_asked() {
    if (++since_stop_check_ < 65'536) return false;
    since_stop_check_ = 0;
    if (!read_stopped()) return false;
    stopped_ = true;
    stop_storing();
    return true;
  }

  void append(std::uint32_t row, std::uint32_t col, CellRun&& run) {
    for (std::uint64_t r = 0; r < run.rows; ++r) {
      for (std::uint64_t c = 0; c < run.cols; ++c) {
        if (stop_asked() || !charge_cell()) return;
        const auto rk = static_cast<std::uint32_t>(row + r), ck = static_cast<std::uint32_t>(col + c);
        if (r + 1 == run.rows && c + 1 == run.cols) cells_.push_back({rk, ck, std::move(run.value)});
        else cells_.push_back({rk, ck, run.value});
      }
    }
  }

  // Gives the set-aside runs their places among the stored cells, row by row: in each row the
  // latest run over a place wins, and a stored cell (always earlier than a run over its place)
  // stays only where no run lies. Costs the held cells plus each run's rows, never its area in
  // memory.
  void merge_aside() {
    if (aside_.empty()) return;
    const auto first_row = [&](std::size_t i) -> std::uint64_t { return key(aside_[i].row, origin_row_); };
    std::vector<std::size_t> by_start(aside_.size());
    std::iota(by_start.begin(), by_start.end(), std::size_t{0});
    std::stable_sort(by_start.begin(), by_start.end(),
                     [&](std::size_t a, std::size_t b) { return first_row(a) < first_row(b); });

    SheetGrid::Cells merged;
    std::vector<std::size_t> active;                 // runs over the current row, earliest first
    std::size_t next = 0;                            // into by_start
    std::map<std::uint64_t, std::uint64_t> painted;  // column spans taken by later runs: start → end
    std::vector<Cell> row_cells;
    std::uint64_t row = 0;
    for (;;) {
      // The next row where anything lies.
      std::uint64_t at = UINT64_MAX;
      if (!active.empty()) at = row + 1;
      if (!cells_.empty()) at = std::min<std::uint64_t>(at, cells_.front().row);
      if (next < by_start.size()) at = std::min(at, first_row(by_start[next]));
      if (at == UINT64_MAX) break;
      row = at;
      std::erase_if(active, [&](std::size_t i) { return first_row(i) + aside_[i].rows <= row; });
      const std::size_t before = active.size();
      for (; next < by_start.size() && first_row(by_start[next]) == row; ++next) active.push_back(by_start[next]);
      std::sort(active.begin() + static_cast<std::ptrdiff_t>(before), active.end());
      std::inplace_merge(active.begin(), active.begin() + static_cast<std::ptrdiff_t>(before), active.end());

      const auto r = static_cast<std::uint32_t>(row);
      if (active.empty()) {
        for (; !cells_.empty() && cells_.front().row == r; cells_.pop_front())
          merged.push_back(std::move(cells_.front()));
        continue;
      }
      painted.clear();
      row_cells.clear();
      for (auto i = active.rbegin(); i != active.rend(); ++i) {
        const std::uint64_t col = key(aside_[*i].col, origin_col_);
        paint(painted, col, col + aside_[*i].cols, [&](std::uint64_t from, std::uint64_t to) {
          for (std::uint64_t c = from; c < to && storing_; ++c) {
            if (!stop_asked() && charge_cell()) row_cells.push_back({r, static_cast<std::uint32_t>(c), aside_[*i].value});
          }
        });
        if (!storing_) return;  // stopped
      }
      for (; !cells_.empty() && cells_.front().row == r; cells_.pop_front()) {
        auto after = painted.upper_bound(cells_.front().col);
        if (after == painted.begin() || std::prev(after)->second <= cells_.front().col)
          row_cells.push_back(std::move(cells_.front()));
      }
      std::sort(row_cells.begin(), row_cells.end(), [](const Cell& a, const Cell& b) { return a.col < b.col; });
      for (Cell& cell : row_cells) merged.push_back(std::move(cell));
    }
    cells_ = std::move(merged);
    budget_.release(aside_.size() * kAsideBytes);
    std::vector<CellRun>().swap(aside_);
    floor_row_ = 0;  // every cell stored is now at or before the last one
  }

  // Calls `fill(from, to)` for each part of [start, end) that no span in `painted` covers, then
  // adds [start, end) to it.
  template <class Fill>
  static void paint(std::map<std::uint64_t, std::uint64_t>& painted, std::uint64_t start, std::uint64_t end,
                    Fill&& fill) {
    auto it = painted.upper_bound(start);
    if (it != painted.begin() && std::prev(it)->second >= start) --it;
    std::uint64_t from = start, lo = start, hi = end;
    while (it != painted.end() && it->first <= end) {
      if (it->first > from) fill(from, std::min(it->first, end));
      from = std::max(from, it->second);
      lo = std::min(lo, it->first);
      hi = std::max(hi, it->second);
      it = painted.erase(it);
    }
    if (from < end) fill(from, end);
    painted.emplace(lo, hi);
  }

  void stop_storing() {
    storing_ = false;
    SheetGrid::Cells().swap(cells_);
    std::vector<CellRun>().swap(aside_);
  }

  // A stored cell, with a share for the room of its chunk; a set-aside run, with the room its vector
  // grows by.
  static constexpr std::uint64_t kCellBytes = sizeof(Cell) + sizeof(Cell) / 16;
  static constexpr std::uint64_t kAsideBytes = 2 * sizeof(CellRun);
  // Texts kept for share_repeated: how many, how long, and what one costs in the table.
  static constexpr std::size_t kRepeatedTexts = 65'536, kRepeatedTextBytes = 64;
  static constexpr std::uint64_t kRepeatedBytes = 64 + sizeof(void*);

  // The memory a value holds of its own: a text no table or other cell shares.
  static std::uint64_t own_text_bytes(const SheetCell& value) {
    const SheetText* text = std::get_if<SheetText>(&value);
    if (const auto* iso = std::get_if<IsoDateTimeCell>(&value)) text = &iso->text;
    if (const auto* iso = std::get_if<IsoDurationCell>(&value)) text = &iso->text;
    return text && !text->shared() ? text->held_bytes() : 0;
  }
  // Whether `value`, a text of its own, was replaced by the same text that an earlier cell holds:
  // a column of formula results repeats a few short texts over millions of cells, each made on
  // its own. The first texts seen are kept for that, up to a bound.
  bool share_repeated(SheetCell& value) {
    auto* text = std::get_if<SheetText>(&value);
    if (!text || text->size() > kRepeatedTextBytes) return false;
    if (const auto it = repeated_.find(text->str()); it != repeated_.end()) {
      *text = it->second;
      return true;
    }
    if (repeated_.size() < kRepeatedTexts && budget_.charge(kRepeatedBytes))
      repeated_.emplace(std::string_view(text->str()), *text);
    return false;
  }

  bool charge_cell() {
    if (budget_.charge(kCellBytes)) return true;
    stop_storing();
    return false;
  }

  std::size_t aside_limit_;
  ReadBudget& budget_;
  std::uint64_t top_ = UINT64_MAX, left_ = UINT64_MAX, bottom_ = 0, right_ = 0;  // bottom, right exclusive
  std::uint64_t origin_row_ = 0, origin_col_ = 0;
  std::uint64_t floor_row_ = 0;  // cells appended from here on
  SheetGrid::Cells cells_;
  std::vector<CellRun> aside_;
  std::unordered_map<std::string_view, SheetText> repeated_;
  std::uint64_t text_bytes_ = 0;  // the fields of every cell given, as CSV
  std::uint64_t since_stop_check_ = 0;
  bool storing_ = true, stopped_ = false;
};

}  // namespace

Result<SheetGrid> read_rows(Workbook& book, std::size_t index, std::size_t aside_limit) try {
  GridBuilder builder(aside_limit, book.budget());
  auto walked = book.visit_cells(index, [&](CellRun&& run) { builder.add(std::move(run)); });
  if (builder.stopped() || read_stopped()) return fail(kReadStoppedText);
  // Past the budget the walk ended early; a cap the cells so far pass is named all the same.
  if (book.budget().over())
    return fail(!builder.empty() && builder.too_large() ? builder.too_large_text() : book.over_budget_text());
  if (!walked) return fail(walked.error());
  if (builder.empty()) return SheetGrid{};
  if (builder.too_large()) return fail(builder.too_large_text());
  // Both the first and the last row of the range hold a value, so there are no empty rows at its
  // end to drop.
  SheetGrid grid = builder.finish();
  if (builder.stopped()) return fail(kReadStoppedText);
  return grid;
} catch (const std::bad_alloc&) {
  return fail(kOutOfMemoryText);
}

}  // namespace vornix::links
