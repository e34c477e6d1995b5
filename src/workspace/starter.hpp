#pragma once
// Writing the starter app into an activity folder.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vornix::workspace {

inline constexpr std::string_view kDefaultStarterTitle = "우리 앱";

// The caller's title with white space runs collapsed to one blank; "우리 앱" when nothing is left.
std::string starter_title(std::string_view title);

// Fills the three title markers in one pass over the text, so a title that itself holds a
// marker is not filled in a second time.
std::string fill_title_markers(std::string_view contents, std::string_view title);

// Entries that do not make a folder the student's own (byte for byte, case-sensitive).
bool is_ignorable_entry(std::string_view name);

// Writes every starter file into the folder (each one whole, replacing what stands there), with
// the title filled in. Stops at the first failure with the system's error text; what was written
// stays.
Result<void> write_project_templates(const std::filesystem::path& dir, std::string_view title);

// Writes the starter when the folder holds only ignorable entries: true when written, false
// (nothing written) when the folder has an entry of its own. A seeding cut short (by a kill or
// an error) leaves a marker in ".vornix"; the next call finds it and completes that seeding,
// writing only the starter files that are missing or cut, and answers true.
Result<bool> seed_starter_if_empty(const std::filesystem::path& dir, std::string_view title);

}  // namespace vornix::workspace
