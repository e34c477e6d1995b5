#pragma once
// The event log: "deeplink.log" in the data folder, one line per event ("<unix seconds> <message>").
#include <string_view>

namespace vornix::app {

inline constexpr const char* kEventLogName = "deeplink.log";

// Appends one line. Never fails towards the caller and never throws: when the data folder or the
// file cannot be made, nothing is written. Safe from any thread; each line reaches the file in a
// single append, so lines written at the same moment never mix.
void append_log_line(std::string_view message) noexcept;

}  // namespace vornix::app
