#pragma once
// Listing and searching the activity's files. Both walk the tree with the project walker, which
// leaves out dependency, cache, build and version-control folders and the program's own ".vornix".
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vornix::agent::tools {

struct WalkEntry {
  enum class Kind { file, folder, link, other };
  std::filesystem::path path;
  int depth = 1;
  Kind kind = Kind::file;
};

// Depth first, each folder's entries sorted by name (bytes), to depth 12; links are reported but
// never followed; unreadable entries are skipped.
void walk_project(const std::filesystem::path& start, const std::function<void(const WalkEntry&)>& visit);

// Whether the file name passes `glob` ("*.ext" case-insensitively, else a plain substring).
bool glob_passes(std::string_view glob, std::string_view name);

// At most 500 entries, "(+{n} more)" after them; "(empty)"; "{path}: not a folder".
Result<std::string> list_files(const std::filesystem::path& dir, std::string_view path);

// "{path}:{line}: {text}" for at most 200 matching lines (RE2 syntax, one line at a time), then
// "({total} matches in all; showing 200)"; "No matches."; "bad pattern: {error}".
Result<std::string> search_files(const std::filesystem::path& dir, std::string_view pattern, std::string_view path,
                                 const std::optional<std::string>& glob);

}  // namespace vornix::agent::tools
