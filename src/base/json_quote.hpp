#pragma once
// A text as a quoted JSON string literal, for the places that write JSON by hand. The bytes are
// kept as given (no UTF-8 check).
#include <optional>
#include <string>
#include <string_view>

namespace vornix {

// How far a literal is escaped.
enum class JsonQuoting {
  // What JSON requires: the quotation mark, the backslash and control characters (\b \f \n \r \t
  // by name, the rest as \u00XX).
  json,
  // Also a safe script string: U+2028 and U+2029 are escaped too; controls other than \n \r \t
  // go as \u00XX.
  script,
};

// The literal, escaped for a script (JsonQuoting::script).
std::string json_quote(std::string_view text);

// Appends the literal.
void append_json_string(std::string& out, std::string_view text, JsonQuoting quoting = JsonQuoting::json);

// Appends the literal, or null for none.
void append_json_string_or_null(std::string& out, const std::optional<std::string>& text);

}  // namespace vornix
