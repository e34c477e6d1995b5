#pragma once
// Text made safe for HTML text and double-quoted attribute values.
#include <string>
#include <string_view>

namespace vornix {

// "&", "<", ">" and '"' as their entities; every other byte as it is.
std::string html_escape(std::string_view text);

}  // namespace vornix
