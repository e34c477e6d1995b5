#pragma once
// Small text helpers of the workspace code: UTF-8 checks, JSON string literals, Unicode
// white space.
#include <string>
#include <string_view>

namespace vornix::workspace {

bool is_valid_utf8(std::string_view text);

// The standard JSON string literal, quotes included: double quote, backslash and control
// characters escaped, everything else as it is.
std::string json_string(std::string_view text);

// The text split at Unicode white space (the White_Space property), empty pieces dropped,
// joined with one blank. Bytes that are not valid UTF-8 count as ordinary characters.
std::string collapse_white_space(std::string_view text);

}  // namespace vornix::workspace
