#pragma once
// A text as a quoted JSON string literal, for the few places that write JSON by hand. The bytes
// are kept as given (no UTF-8 check); U+2028 and U+2029 are escaped too, so the literal is also a
// safe script string.
#include <string>
#include <string_view>

namespace vornix {

std::string json_quote(std::string_view text);

// Appends the text as a JSON string literal escaping only what JSON requires: the quotation mark,
// the backslash and control characters (\b \f \n \r \t by name, the rest as \u00XX).
void append_json_string(std::string& out, std::string_view text);

}  // namespace vornix
