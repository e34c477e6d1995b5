#pragma once
// The environment of the real program started by a test: the platform server it follows, and
// every folder it writes to (but the data folder and the runtime resources, which callers choose)
// made under one test folder; never the desktop's own.
#include <filesystem>
#include <map>
#include <string>

namespace vornix::test {

inline std::map<std::string, std::string> program_env(const std::filesystem::path& root, const std::string& server) {
  for (const char* d : {"runtime", "xdg-data", "config", "cache", "workspace", "home"})
    std::filesystem::create_directories(root / d);
  return {{"VORNIX_SERVER", server},
          {"VORNIX_WORKSPACE", (root / "workspace").string()},
          {"HOME", (root / "home").string()},
          {"XDG_RUNTIME_DIR", (root / "runtime").string()},
          {"XDG_DATA_HOME", (root / "xdg-data").string()},
          {"XDG_CONFIG_HOME", (root / "config").string()},
          {"XDG_CACHE_HOME", (root / "cache").string()},
          {"GDK_BACKEND", "x11"},
          {"WAYLAND_DISPLAY", ""}};
}

}  // namespace vornix::test
