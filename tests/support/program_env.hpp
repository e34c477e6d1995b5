#pragma once
// The environment of the real program started by a test: the platform server it follows, and
// every folder it writes to (but the data folder and the runtime resources, which callers choose)
// made under one test folder; never the desktop's own.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/build_tree.hpp"
#include "support/shared_cache.hpp"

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
          {"WAYLAND_DISPLAY", ""},
          // GTK's own input method, whatever the machine has installed (with ibus installed, GTK
          // would take ibus for every language); a test of another one sets its own.
          {"GTK_IM_MODULE", "gtk-im-context-simple"}};
}

// Why a window test of the real program cannot run here (no display, no driver, no runtime
// archive), or nothing when it can.
inline std::optional<std::string> window_test_unavailable(const std::filesystem::path& driver) {
  if (!std::getenv("DISPLAY")) return "no display";
  if (!std::filesystem::exists(driver)) return "no WebKitWebDriver";
  if (!std::filesystem::is_regular_file(source_tree() / "resources" / "runtimes.tar.gz"))
    return "no runtime archive: run scripts/make-runtimes";
  return std::nullopt;
}

// A folder of the build tree kept between window tests. Window tests on different displays run at
// the same time, so each display (the slot the test runner gave it) has its own.
inline std::filesystem::path window_data_folder(const std::string& name) {
  const char* slot = std::getenv("VORNIX_DISPLAY_SLOT");
  return build_tree() / (slot && *slot ? name + "-" + slot : name);
}

// A data folder kept between runs (the window tests on one display run one at a time), so that
// only the first run unpacks the runtimes; everything but the unpacked runtimes is cleared for each
// run, and npm's cache is the one shared on this machine.
inline void fresh_data_folder(const std::filesystem::path& data) {
  std::filesystem::create_directories(data);
  for (const auto& entry : std::filesystem::directory_iterator(data))
    if (entry.path().filename() != "runtimes") std::filesystem::remove_all(entry.path());
  link_shared_caches(data);
}

// Script for the page: the rows of the shown terminal widget, as texts.
inline constexpr const char* kTerminalRows =
    "const rows = document.querySelector('.term-host:not([hidden]) .xterm-rows');"
    "return rows ? [...rows.children].map((r) => r.textContent.replace(/\\u00a0/g, ' ').trimEnd()) : null;";

}  // namespace vornix::test
