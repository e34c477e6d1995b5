/*
 * Turns text into a quoted JSON literal in one pass over its bytes. The appending function does
 * all the work on the caller's buffer, which lets a larger document be built without temporary
 * strings. The other two wrap it: one returns a fresh string with script escaping, the other
 * writes a bare null when there is no text.
 */
#include "base/json_quote.hpp"

namespace vornix {

std::string json_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_json_string(out, text, JsonQuoting::script);
  return out;
}

void append_json_string(std::string& out, std::string_view text, JsonQuoting quoting) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool script = quoting == JsonQuoting::script;
  out += '"';
  // Bytes that need no escape are copied in runs.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, because where char is signed the bytes from 0x80 up would compare below 0x20 and
    // be escaped one by one.
    const auto c = static_cast<unsigned char>(text[i]);
    // U+2028 / U+2029 end lines in older script parsers.
    const bool line_end = script && c == 0xE2 && i + 2 < text.size() &&
                          static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                          (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8;
    if (c >= 0x20 && c != '"' && c != '\\' && !line_end) continue;
    out.append(text.data() + run, i - run);
    run = i + 1;
    if (line_end) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // Together with the loop's own step this passes all three bytes of the character, and the
      // next run starts behind them.
      i += 2;
      run = i + 1;
      continue;
    }
    // Escapes by name; \b and \f only in plain JSON.
    const char* named = nullptr;
    switch (c) {
      case '"': named = "\\\""; break;
      case '\\': named = "\\\\"; break;
      case '\n': named = "\\n"; break;
      case '\r': named = "\\r"; break;
      case '\t': named = "\\t"; break;
      case '\b': named = script ? nullptr : "\\b"; break;
      case '\f': named = script ? nullptr : "\\f"; break;
      default: break;
    }
    if (named) {
      out += named;
      continue;
    }
    out += "\\u00";
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

void append_json_string_or_null(std::string& out, const std::optional<std::string>& text) {
  if (text) append_json_string(out, *text);
  else out += "null";
}

}  // namespace vornix
