#pragma once
// The shared temporary folder plus the few file helpers the workspace tests use.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace vornix::workspace::testing {

using TempDir = vornix::test::TempDir;
using vornix::test::read_file;

inline void write_text(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& file) { return read_file(file); }

// Every regular file below the folder, as sorted relative paths with "/".
inline std::vector<std::string> files_below(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(std::filesystem::relative(e.path(), dir).generic_string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vornix::workspace::testing
