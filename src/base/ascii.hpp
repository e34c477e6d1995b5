#pragma once
// ASCII characters in texts that are ASCII by definition (names, schemes, keywords, escapes):
// case changes touch ASCII letters only, so every other byte, and so UTF-8, passes unchanged.
#include <string>
#include <string_view>

namespace vornix {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
// Equal but for the case of ASCII letters.
bool ascii_iequals(std::string_view a, std::string_view b);

// A hexadecimal digit's value (either case); -1 for any other character.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace vornix
