#pragma once
// npm's and pip's caches shared by every build tree and clone on this machine
// (${XDG_CACHE_HOME:-~/.cache}/vornix/npm and .../pip, as the runtime downloads are): the tests'
// installs then download each package once per machine rather than once per build tree.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

namespace vornix::test {

inline std::filesystem::path shared_cache(const std::string& name) {
  std::filesystem::path base = std::filesystem::temp_directory_path();
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home) base = std::filesystem::path(home) / ".cache";
  return base / "vornix" / name;
}

// Makes <data>/npm-cache and <data>/pip-cache, where the program points npm's and pip's caches,
// links to the shared ones.
inline void link_shared_caches(const std::filesystem::path& data) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(data, ec);
  for (const auto& [folder, name] : {std::pair<const char*, const char*>{"npm-cache", "npm"}, {"pip-cache", "pip"}}) {
    const fs::path shared = shared_cache(name);
    const fs::path link = data / folder;
    fs::create_directories(shared, ec);
    if (fs::is_symlink(link, ec) && fs::read_symlink(link, ec) == shared) continue;
    fs::remove_all(link, ec);
    fs::create_directory_symlink(shared, link, ec);
  }
}

}  // namespace vornix::test
