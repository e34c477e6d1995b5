#pragma once
// One cell value of a workbook sheet, and the cells of one sheet.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "links/sheets/chunk_store.hpp"

namespace vornix::links {

// A cell's text, immutable and shared: a shared string, or a cell repeated over a range, is held
// once however many cells show it, so copying a cell never copies its text.
class SheetText {
 public:
  SheetText() = default;
  SheetText(std::string text);  // NOLINT: cells are made from texts
  SheetText(const char* text) : SheetText(std::string(text)) {}

  const std::string& str() const { return held_ ? held_->text : kNone; }
  std::size_t size() const { return str().size(); }
  // Its length as a CSV field (quoted where needed), found once when it is made: a sheet's size
  // as text is counted per cell, however many cells share the text.
  std::size_t csv_size() const { return held_ ? held_->csv_size : 0; }

  // The memory it holds, its text included; and whether other holders share it (then one of them
  // is charged for it).
  std::size_t held_bytes() const;
  bool shared() const { return held_ && held_.use_count() > 1; }

  friend bool operator==(const SheetText& a, const SheetText& b) { return a.str() == b.str(); }

 private:
  struct Held {
    std::string text;
    std::size_t csv_size;
  };
  static const std::string kNone;
  std::shared_ptr<const Held> held_;
};

struct EmptyCell {
  bool operator==(const EmptyCell&) const = default;
};
struct ErrorCell {  // a formula error such as #DIV/0!
  bool operator==(const ErrorCell&) const = default;
};
// A date, time or duration as the workbook's serial number of days.
struct DateTimeCell {
  double serial = 0;
  bool duration = false;
  bool date1904 = false;
  bool operator==(const DateTimeCell&) const = default;
};
struct IsoDateTimeCell {  // "2024-01-01" or "2024-01-01T12:00:00", as stored
  SheetText text;
  bool operator==(const IsoDateTimeCell&) const = default;
};
struct IsoDurationCell {  // "PT36H00M00S", as stored
  SheetText text;
  bool operator==(const IsoDurationCell&) const = default;
};

using SheetCell = std::variant<EmptyCell, std::int64_t, double, SheetText, bool, DateTimeCell, IsoDateTimeCell,
                               IsoDurationCell, ErrorCell>;

inline bool is_empty(const SheetCell& cell) { return std::holds_alternative<EmptyCell>(cell); }

using SheetRow = std::vector<SheetCell>;

// The used range of a sheet: size() rows of width() cells, top row first. Only the cells that hold
// a value are kept, so a sheet costs what its cells cost however far apart they lie; the others
// are empty.
class SheetGrid {
 public:
  struct Cell {
    std::uint32_t row = 0, col = 0;  // from the range's top left
    SheetCell value;                 // never empty
    bool operator==(const Cell&) const = default;
  };
  // By row, then by column, at most one a place. Chunks: it grows without copying what it holds.
  using Cells = ChunkStore<Cell>;

  SheetGrid() = default;
  // `cells` in the order above, each inside `height` × `width`.
  SheetGrid(std::uint32_t width, std::uint32_t height, Cells cells)
      : width_(width), height_(height), cells_(std::move(cells)) {}

  std::size_t size() const { return height_; }  // rows, the empty ones included
  bool empty() const { return height_ == 0; }
  std::uint32_t width() const { return width_; }
  const Cells& cells() const { return cells_; }

  // One cell, empty where none is held; one row, as wide as the range.
  const SheetCell& at(std::size_t row, std::size_t col) const;
  SheetRow row(std::size_t index) const;

  bool operator==(const SheetGrid&) const = default;

 private:
  std::uint32_t width_ = 0, height_ = 0;
  Cells cells_;
};

struct SheetData {
  std::vector<std::string> sheets;  // every sheet's name, in the workbook's order
  std::string name;                 // the chosen sheet, spelled as in the workbook
  SheetGrid rows;                   // its used range
};

}  // namespace vornix::links
