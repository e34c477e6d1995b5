#include "links/sheets/sheet_cell.hpp"

#include <algorithm>

namespace vornix::links {

const std::string SheetText::kNone;

SheetText::SheetText(std::string text) {
  if (text.empty()) return;
  // As sheet_to_csv writes it: quoted when it holds a comma, quotation mark or line break, its
  // quotation marks doubled.
  std::size_t quotes = 0;
  bool quoted = false;
  for (const char c : text) {
    quotes += c == '"';
    quoted = quoted || c == ',' || c == '"' || c == '\n' || c == '\r';
  }
  const std::size_t csv_size = text.size() + (quoted ? 2 + quotes : 0);
  held_ = std::make_shared<const Held>(Held{std::move(text), csv_size});
}

std::size_t SheetText::held_bytes() const {
  if (!held_) return 0;
  // One allocation of the text and its counts (make_shared), and the text's own beyond the room
  // std::string keeps inside itself; each as malloc rounds it.
  const auto rounded = [](std::size_t n) { return (n + 8 + 15) / 16 * 16; };
  const std::size_t text = held_->text.capacity() > 15 ? rounded(held_->text.capacity() + 1) : 0;
  return rounded(sizeof(Held) + 16) + text;
}

namespace {

// The first cell at or after (row, col).
SheetGrid::Cells::const_iterator find_cell(const SheetGrid::Cells& cells, std::size_t row, std::size_t col) {
  return std::lower_bound(cells.begin(), cells.end(), std::pair{row, col},
                          [](const SheetGrid::Cell& c, const auto& at) {
                            return c.row != at.first ? c.row < at.first : c.col < at.second;
                          });
}

}  // namespace

const SheetCell& SheetGrid::at(std::size_t row, std::size_t col) const {
  static const SheetCell kEmpty;
  const auto it = find_cell(cells_, row, col);
  return it != cells_.end() && it->row == row && it->col == col ? it->value : kEmpty;
}

SheetRow SheetGrid::row(std::size_t index) const {
  SheetRow out(index < height_ ? width_ : 0);
  for (auto it = find_cell(cells_, index, 0); it != cells_.end() && it->row == index; ++it) out[it->col] = it->value;
  return out;
}

}  // namespace vornix::links
