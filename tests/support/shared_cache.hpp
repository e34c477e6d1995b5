#pragma once
// npm's cache shared by every build tree and clone on this machine
// (${XDG_CACHE_HOME:-~/.cache}/vornix/npm, as the runtime downloads are): the tests' npm installs
// then download each package once per machine rather than once per build tree.
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace vornix::test {

inline std::filesystem::path shared_npm_cache() {
  std::filesystem::path base = std::filesystem::temp_directory_path();
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) base = xdg;
  else if (const char* home = std::getenv("HOME"); home && *home) base = std::filesystem::path(home) / ".cache";
  return base / "vornix" / "npm";
}

// Makes <data>/npm-cache, where the program points npm's cache, a link to the shared cache.
inline void link_shared_npm_cache(const std::filesystem::path& data) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(shared_npm_cache(), ec);
  fs::create_directories(data, ec);
  const fs::path link = data / "npm-cache";
  if (fs::is_symlink(link, ec) && fs::read_symlink(link, ec) == shared_npm_cache()) return;
  fs::remove_all(link, ec);
  fs::create_directory_symlink(shared_npm_cache(), link, ec);
}

}  // namespace vornix::test
