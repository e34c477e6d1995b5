#include "links/sheets/number_format.hpp"

#include "base/ascii.hpp"

namespace vornix::links {

namespace {

// "[h]", "[hh]", "[mm]", "[ss]" …: an elapsed-time block, one of h, m, s repeated.
bool is_elapsed_block(std::string_view inner) {
  if (inner.empty()) return false;
  const char first = ascii_lower(inner[0]);
  if (first != 'h' && first != 'm' && first != 's') return false;
  for (char c : inner) {
    if (ascii_lower(c) != first) return false;
  }
  return true;
}

}  // namespace

NumberKind builtin_number_kind(std::uint32_t id) {
  // 46 is "[h]:mm:ss".
  if (id == 46) return NumberKind::duration;
  if ((id >= 14 && id <= 22) || (id >= 45 && id <= 47) || (id >= 27 && id <= 36) || (id >= 50 && id <= 58)) {
    return NumberKind::date_time;
  }
  return NumberKind::plain;
}

NumberKind format_code_kind(std::string_view code) {
  bool date = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == ';') break;  // only the first section
    if (c == '"') {
      const auto close = code.find('"', i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;  // the next character is literal, or a fill / padding character
    } else if (c == '[') {
      const auto close = code.find(']', i + 1);
      if (close == std::string_view::npos) break;
      if (is_elapsed_block(code.substr(i + 1, close - i - 1))) return NumberKind::duration;
      i = close;
    } else {
      switch (ascii_lower(c)) {
        case 'd': case 'm': case 'y': case 'h': case 's': date = true; break;
        default: break;
      }
    }
  }
  return date ? NumberKind::date_time : NumberKind::plain;
}

}  // namespace vornix::links
