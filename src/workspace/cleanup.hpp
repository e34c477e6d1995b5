#pragma once
// Making room for the starter in a folder of the student's own files.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/result.hpp"

namespace vornix::workspace {

// "old-files-YYYYMMDD-HHMM" in Korean time (UTC+9, no daylight saving); a time before 1970
// counts as 1970-01-01 09:00.
std::string old_files_folder_name(std::chrono::system_clock::time_point now);

// Moves every entry but the kept ones into a new old-files folder, removes ".gitignore" and
// seeds the starter. Answers the old-files folder's name. A move never replaces an entry that
// already stands in the old-files folder: it fails with the system's text instead.
Result<std::string> clean_workspace_folder(const std::filesystem::path& dir, std::string_view title,
                                           const Clock& clock = system_clock());

}  // namespace vornix::workspace
