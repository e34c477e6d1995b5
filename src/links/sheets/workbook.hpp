#pragma once
// What read_sheet needs of a workbook format: its sheet names and one sheet's cells. Each format
// (xlsx, xlsb, xls, ods) has a reader behind this interface. Readers are single-threaded and hold
// the open file until destroyed.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "links/doctext/read_budget.hpp"
#include "links/sheets/sheet_cell.hpp"

namespace vornix::links {

// A value at (row, col), zero-based, repeated over `rows` × `cols` cells (OpenDocument repeats
// cells and rows; the other formats give 1 × 1). Readers give only cells that hold a value.
struct CellRun {
  std::uint64_t row = 0, col = 0;
  std::uint64_t rows = 1, cols = 1;
  SheetCell value;
};

using CellSink = std::function<void(CellRun&&)>;

class Workbook {
 public:
  virtual ~Workbook() = default;
  // Worksheets in the workbook's order, hidden ones included; chart, macro and dialog sheets are
  // not listed.
  virtual const std::vector<std::string>& sheet_names() const = 0;
  // Gives the cells of sheet `index` of sheet_names() to `sink`, in any order; a later run wins over
  // an earlier one. May be called again for the same sheet and gives the same cells.
  virtual Result<void> visit_cells(std::size_t index, const CellSink& sink) = 0;

  // What this read holds: the readers charge their tables to it as they read them, and read_rows
  // the cells it stores. Once it is spent, a reader ends with over_budget_text().
  ReadBudget& budget() { return budget_; }
  std::string over_budget_text() const { return budget_.too_large_text(); }

 protected:
  ReadBudget budget_;
};

enum class WorkbookFormat { xls, xlsx, xlsb, ods };

// What a reader fails with when memory runs out: a workbook is outside input, and its reader's
// failure must never end the program that reads it.
inline constexpr const char* kOutOfMemoryText = "too large to read (out of memory)";

// The workbook in a file, or in memory (for the fuzzers). Errors are short lower-case texts.
Result<std::unique_ptr<Workbook>> open_workbook(const std::filesystem::path& path, WorkbookFormat format);
Result<std::unique_ptr<Workbook>> open_workbook_from_memory(std::string bytes, WorkbookFormat format);

// The workbook kind the file's first bytes plainly name, for a file whose name names another: a
// compound file is an xls, a zip package an xlsx or xlsb by its workbook part, or an ods by its
// OpenDocument "mimetype". None for anything else.
std::optional<WorkbookFormat> workbook_format_by_content(const std::filesystem::path& path);

// The used range of a sheet, at most kMaxSheetCells cells and kMaxSheetBytes of text as CSV, in
// one walk of its cells; only the cells that hold a value are kept. Cells out of row order are set
// aside, at most `aside_limit` of them at a time, and merged into the others in order, so memory
// stays bounded by the cells whatever order a file gives them in. The bytes bound the text a few
// cells can make of one long shared or repeated value. A read stopped under a ReadStopScope fails
// with kReadStoppedText, and running out of memory is a failure too.
inline constexpr std::uint64_t kMaxSheetCells = 5'000'000;
inline constexpr std::uint64_t kMaxSheetBytes = std::uint64_t{128} << 20;
inline constexpr std::size_t kMaxAsideCellRuns = 1'000'000;
Result<SheetGrid> read_rows(Workbook& book, std::size_t index, std::size_t aside_limit = kMaxAsideCellRuns);

}  // namespace vornix::links
