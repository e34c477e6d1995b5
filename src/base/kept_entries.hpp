#pragma once
// The entries of an activity folder that are not the student's own work: version control, the
// Python environment, the program's own folder, the system's clutter files and installed
// packages. Seeding ignores them and a clean-up leaves them where they are. Names compare byte for
// byte, case-sensitive, files and folders alike.
#include <algorithm>
#include <array>
#include <string_view>

namespace vornix {

inline constexpr std::array<std::string_view, 8> kKeptEntries{
    ".git", ".venv", ".vornix", ".gitignore", ".DS_Store", "Thumbs.db", "desktop.ini", "node_modules"};

inline bool is_kept_entry(std::string_view name) {
  return std::find(kKeptEntries.begin(), kKeptEntries.end(), name) != kKeptEntries.end();
}

}  // namespace vornix
