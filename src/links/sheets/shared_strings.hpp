#pragma once
// A workbook's shared strings: millions of entries in a file of a few hundred kilobytes. Their texts
// are packed end to end in blocks, each entry costing its offset, and charged to the read's budget
// as they are added; a cell that names an entry gets its text made once, shared by every cell that
// names it, and charged then.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "links/doctext/read_budget.hpp"
#include "links/sheets/sheet_cell.hpp"

namespace vornix::links {

class SharedStrings {
 public:
  // `finish`: applied to an entry's text when a cell first names it (none: the text as added).
  explicit SharedStrings(ReadBudget& budget, std::string (*finish)(std::string_view) = nullptr)
      : budget_(&budget), finish_(finish) {}

  // Appends to the entry being added, then ends it (an entry nothing was appended to is empty).
  // Both false once the budget is spent; nothing more is kept then.
  bool append(std::string_view text);
  bool end_entry();
  bool add(std::string_view text) { return append(text) && end_entry(); }

  std::size_t size() const { return static_cast<std::size_t>(count_); }
  // Entry `index`, shared; an empty text past the end. False (and an empty text) once the budget is
  // spent.
  bool at(std::size_t index, SheetText& out);

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  static constexpr std::size_t kEndsPerBlock = kBlock / sizeof(std::uint64_t);
  std::uint64_t end(std::size_t index) const { return ends_[index / kEndsPerBlock][index % kEndsPerBlock]; }

  ReadBudget* budget_;
  std::string (*finish_)(std::string_view);
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::uint64_t length_ = 0;  // bytes of text packed so far
  // Each entry's end in the packed text, in blocks as large as the texts'.
  std::vector<std::unique_ptr<std::uint64_t[]>> ends_;
  std::uint64_t count_ = 0;
  // The texts made for the cells, in blocks of slots made when a cell first names an entry of one.
  static constexpr std::size_t kMadePerBlock = 4096;
  std::vector<std::unique_ptr<SheetText[]>> made_;
};

}  // namespace vornix::links
