/*
 * Cuts a text into lines, prints the asked range with right-aligned numbers, and adds a footer
 * when the range is not the whole text. The lines are views into the caller's text, copied only
 * when they are written out.
 */
#include "links/doctext/numbered_window.hpp"

#include <vector>

namespace vornix::links {

namespace {

// A newline ends a line rather than starting another: "a\r\nb\n" gives "a" and "b", and an empty
// text gives no lines.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    std::size_t end = nl;
    // The test against `pos` keeps an empty line from looking at a character before its own start.
    if (end > pos && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(pos, end - pos));
    pos = nl + 1;
  }
  return lines;
}

}  // namespace

std::string numbered_window(std::string_view text, std::uint64_t offset, std::uint64_t limit, bool at_least) {
  const auto lines = split_lines(text);
  const std::uint64_t total = lines.size();
  const std::uint64_t start = offset == 0 ? 1 : offset;
  const std::uint64_t skip = start - 1;
  std::uint64_t end = total;  // skip + limit, capped at total without overflowing
  if (skip < total && limit < total - skip) end = skip + limit;
  std::string out;
  for (std::uint64_t i = skip; i < end; ++i) {
    std::string number = std::to_string(i + 1);
    if (number.size() < 5) out.append(5 - number.size(), ' ');
    out += number;
    out += "| ";
    out += lines[i];
    out.push_back('\n');
  }
  if (total == 0) return "(empty)\n";
  std::string total_text = std::to_string(total) + (at_least ? "+" : "");
  if (skip >= total) {
    // A footer of "lines 50–10" would puzzle the model; say plainly where the text ends.
    out += "(offset " + std::to_string(start) + " is past the end: " + total_text + " lines)\n";
  } else if (at_least || skip > 0 || end < total) {
    out += "(lines " + std::to_string(start) + "\u2013" + std::to_string(end) + " of " + total_text +
           "; offset/limit for others)\n";
  }
  return out;
}

}  // namespace vornix::links
