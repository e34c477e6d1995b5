/*
 * Passes most text questions on to the base UTF-8 helpers, copying where the caller needs an owned
 * string; only the lower-casing for word matches is done here, byte by byte.
 */
#include "agent/engine/utf8_text.hpp"

#include "base/utf8.hpp"

namespace vornix::agent {

std::size_t char_count(std::string_view text) { return utf8::char_count(text); }

std::string first_chars(std::string_view text, std::size_t n) { return std::string(utf8::first_chars(text, n)); }

bool utf8_valid(std::string_view bytes) { return utf8::is_valid(bytes); }

std::string utf8_lossy(std::string_view bytes) {
  if (utf8::is_valid(bytes)) return std::string(bytes);
  return utf8::decode_lossy(bytes);
}

std::string_view trim_unicode(std::string_view text) { return utf8::trim(text); }

std::string lower_for_match(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {  // KELVIN SIGN
      out.push_back('k');
      // Together with the loop's own step this skips all three bytes of the sign.
      i += 2;
    } else if (text.substr(i, 2) == "\xC4\xB0") {  // LATIN CAPITAL LETTER I WITH DOT ABOVE
      // Gives i followed by U+0307, the combining dot above, so two bytes become three.
      out.append("i\xCC\x87");
      i += 1;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace vornix::agent
