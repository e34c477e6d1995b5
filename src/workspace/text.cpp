#include "workspace/text.hpp"

#include "base/utf8.hpp"

namespace vornix::workspace {

bool is_valid_utf8(std::string_view text) { return utf8::is_valid(text); }

std::string json_string(std::string_view text) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  std::size_t piece = std::string_view::npos;  // start of the current piece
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
