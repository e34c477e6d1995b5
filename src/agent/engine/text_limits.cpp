/*
 * Shortens texts by characters, not bytes, so that no UTF-8 sequence is split.
 */
#include "agent/engine/text_limits.hpp"

#include <nlohmann/json.hpp>

#include "agent/engine/utf8_text.hpp"

namespace vornix::agent {

// Keeps max / 2 characters from each end: ten characters with a max of 5 keep two and two, and
// report 6 omitted. The marker comes on top of max.
std::string truncate_chars(std::string_view text, std::size_t max) {
  std::size_t count = char_count(text);
  if (count <= max) return std::string(text);
  std::size_t half = max / 2;
  std::string head = first_chars(text, half);
  // The tail starts at the character that has `half` characters after it.
  std::size_t tail_start = text.size();
  for (std::size_t seen = 0; seen < half;) {
    --tail_start;
    // Continuation bytes have the form 10xxxxxx, so only a character's first byte is counted.
    if ((static_cast<unsigned char>(text[tail_start]) & 0xC0) != 0x80) ++seen;
  }
  if (half == 0) tail_start = text.size();
  std::string out = std::move(head);
  out += "\n\xE2\x80\xA6 (";
  out += std::to_string(count - 2 * half);
  out += " characters omitted) \xE2\x80\xA6\n";
  out.append(text.substr(tail_start));
  return out;
}

std::vector<nlohmann::json> board_next_items(const nlohmann::json& items, std::size_t n) {
  std::vector<nlohmann::json> out;
  if (!items.is_array()) return out;
  for (const auto& item : items) {
    if (out.size() >= n) break;
    // Skipped entries do not count towards n.
    if (!item.is_string()) continue;
    std::string_view trimmed = trim_unicode(item.get_ref<const std::string&>());
    if (trimmed.empty()) continue;
    out.emplace_back(first_chars(trimmed, 200));
  }
  return out;
}

}  // namespace vornix::agent
