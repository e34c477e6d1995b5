#pragma once
// The event log: "deeplink.log" in the data folder, one line per event ("<unix seconds> <message>").
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace vornix::app {

inline constexpr const char* kEventLogName = "deeplink.log";

// Appends one line to the log in `data_dir` (the program's data folder). Never fails towards the
// caller and never throws: when the folder or the file cannot be made, nothing is written. Safe
// from any thread; each line reaches the file in a single append, so lines written at the same
// moment never mix.
void append_log_line(const std::filesystem::path& data_dir, std::string_view message) noexcept;

// Links and addresses can be of any size; the log keeps the first few KiB of each, cut at a
// character boundary and followed by " ...[cut, N bytes]" (N: the whole size).
inline constexpr std::size_t kLoggedLinkBytes = 4096;
std::string cut_for_log(std::string_view text, std::size_t limit = kLoggedLinkBytes);

}  // namespace vornix::app
