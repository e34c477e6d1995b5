/*
 * Bounds UTF-8 text by bytes without splitting a character, stepping back from the bound over
 * continuation bytes.
 */
#include "links/doctext/text_room.hpp"

#include <cstdio>

namespace vornix::links {

namespace {

// The start of the character at or before `at`.
std::size_t char_start(std::string_view text, std::size_t at) {
  while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
  return at;
}

}  // namespace

std::size_t TextRoom::take(std::string_view text) {
  if (full_) return 0;
  if (text.size() <= left_) {
    left_ -= text.size();
    return text.size();
  }
  // With 4 bytes left, "abc한" (6 bytes) steps back from 4 to 3 and keeps "abc".
  const std::size_t kept = char_start(text, left_);
  // Full even when the cut left bytes unused, so no later, shorter piece lands after the gap.
  full_ = true;
  left_ = 0;
  return kept;
}

bool cut_text_to(std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return false;
  text.resize(char_start(text, bytes));
  return true;
}

std::string text_cut_note() {
  char size[32];
  // 4,000,000 / 1048576 prints as "3.8 MB".
  std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(kTextLimit) / 1048576.0);
  return std::string("[the text goes on: only its first ") + size + " read]\n";
}

}  // namespace vornix::links
