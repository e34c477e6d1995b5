#pragma once
// Linking files to an activity: each path is checked, named uniquely within the store and
// appended; the store is written on every call.
#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "platform/own_folder.hpp"

namespace vornix::links {

// The link name a path gives: its last component (a trailing "/" ignored), composed Hangul;
// empty for "/", a path ending in ".." and the empty path.
std::string link_name_of(const std::string& path);

// {"added": [...], "files": [...], "skipped": [...]} as JSON text, or the store's write error.
Result<std::string> add_links(const std::filesystem::path& dir, const std::vector<std::string>& paths,
                              const Clock& clock = system_clock(), const FolderLog& log = {});

}  // namespace vornix::links
