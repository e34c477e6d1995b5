#pragma once
// A text as a quoted JSON string literal, for the few places that write JSON by hand. The bytes
// are kept as given (no UTF-8 check); U+2028 and U+2029 are escaped too, so the literal is also a
// safe script string.
#include <string>
#include <string_view>

namespace vornix {

std::string json_quote(std::string_view text);

}  // namespace vornix
