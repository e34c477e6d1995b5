/*
 * Thin wrappers pass UTF-8 checks and JSON quoting to the base helpers, while the white space
 * collapse walks the text one decoded step at a time and copies whole pieces.
 */
#include "workspace/text.hpp"

#include "base/json_quote.hpp"
#include "base/utf8.hpp"

namespace vornix::workspace {

bool is_valid_utf8(std::string_view text) { return utf8::is_valid(text); }

std::string json_string(std::string_view text) { return json_quote(text); }

std::string collapse_white_space(std::string_view text) {
  std::string out;
  std::size_t piece = std::string_view::npos;  // start of the current piece
  // With no piece open this does nothing, so blank runs add nothing: " a  b " appends "a" at index
  // 2 and "b" at index 5.
  auto flush = [&](std::size_t end) {
    if (piece == std::string_view::npos) return;
    if (!out.empty()) out += ' ';
    out.append(text.substr(piece, end - piece));
    piece = std::string_view::npos;
  };
  for (std::size_t i = 0; i < text.size();) {
    auto step = utf8::decode_at(text, i);
    if (step.valid && utf8::is_white_space(step.value)) flush(i);
    else if (piece == std::string_view::npos) piece = i;
    i += step.length;
  }
  flush(text.size());
  return out;
}

}  // namespace vornix::workspace
