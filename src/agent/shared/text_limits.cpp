#include "agent/shared/text_limits.hpp"

#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "base/utf8.hpp"

namespace vornix::agent {

std::string truncate_chars(std::string_view text, std::size_t max) {
  // Counts and cuts agree on any bytes (an ill-formed part counts as the one character it decodes
  // to), so head and tail never overlap and the count of what is left out never runs below zero.
  std::size_t count = utf8::char_count(text);
  if (count <= max) return std::string(text);
  std::size_t half = max / 2;
  std::string out(utf8::first_chars(text, half));
  out += "\n\xE2\x80\xA6 (";
  out += std::to_string(count - 2 * half);
  out += " characters omitted) \xE2\x80\xA6\n";
  out += utf8::last_chars(text, half);
  return out;
}

std::vector<nlohmann::json> board_next_items(const nlohmann::json& items, std::size_t n) {
  std::vector<nlohmann::json> out;
  if (!items.is_array()) return out;
  for (const auto& item : items) {
    if (out.size() >= n) break;
    if (!item.is_string()) continue;
    std::string_view trimmed = utf8::trim(item.get_ref<const std::string&>());
    if (trimmed.empty()) continue;
    out.emplace_back(utf8::first_chars(trimmed, 200));
  }
  return out;
}

}  // namespace vornix::agent
