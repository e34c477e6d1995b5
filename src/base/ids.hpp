#pragma once
// The ids the platform gives projects and activities: they name folders and go into addresses,
// so only a small safe alphabet is taken.
#include <string_view>

namespace vornix {

// 1 to 64 bytes of ASCII letters, digits, "-" and "_".
bool is_valid_id(std::string_view id);

}  // namespace vornix
