#pragma once
// The environment of the real program started by a test: the platform server it follows, and
// every folder it writes to (but the data folder and the runtime resources, which callers choose)
// made under one test folder; never the desktop's own.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>

#include <unistd.h>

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

// Copies a folder as hard links to its files (links as links), under a temporary name renamed into
// place, so that a reader never sees half of it. False, leaving nothing, when that cannot be done
// (another file system, a race with another test doing the same).
inline bool link_copy(const std::filesystem::path& from, const std::filesystem::path& to) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path part = to.string() + ".part-" + std::to_string(::getpid());
  fs::remove_all(part, ec);
  fs::copy(from, part, fs::copy_options::recursive | fs::copy_options::create_hard_links | fs::copy_options::copy_symlinks,
           ec);
  if (!ec) fs::rename(part, to, ec);
  if (ec) fs::remove_all(part, ec);
  return fs::is_directory(to, ec);
}

// The runtimes the program unpacked into one kept data folder, shared as hard links with the other
// kept data folders of the build tree that have none yet: unpacked, they take some 200 MB, and the
// window tests keep about twenty data folders. The program only adds files beside them.
inline void share_unpacked_runtimes(const std::filesystem::path& data) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path shared = build_tree() / "runtimes-shared";
  if (!fs::exists(shared, ec)) {
    // The first finished unpack found (its marker is written last); not the lock file or leftovers.
    for (const auto& folder : fs::directory_iterator(build_tree(), ec)) {
      std::error_code each;
      for (const auto& unpacked : fs::directory_iterator(folder.path() / "runtimes", each)) {
        if (!fs::is_regular_file(unpacked.path() / ".complete", each)) continue;
        const fs::path part = shared.string() + ".part-" + std::to_string(::getpid());
        fs::remove_all(part, each);
        fs::create_directories(part, each);
        if (!each && link_copy(unpacked.path(), part / unpacked.path().filename())) fs::rename(part, shared, each);
        fs::remove_all(part, each);
        break;
      }
      if (fs::exists(shared, each)) break;
    }
  }
  if (!fs::exists(data / "runtimes", ec) && fs::is_directory(shared, ec)) link_copy(shared, data / "runtimes");
}

// A data folder kept between runs (the window tests on one display run one at a time), so that
// only the first run unpacks the runtimes, and those are shared with the other kept folders;
// everything but the unpacked runtimes is cleared for each run, and npm's cache is the one shared
// on this machine.
inline void fresh_data_folder(const std::filesystem::path& data) {
  std::filesystem::create_directories(data);
  for (const auto& entry : std::filesystem::directory_iterator(data))
    if (entry.path().filename() != "runtimes") std::filesystem::remove_all(entry.path());
  share_unpacked_runtimes(data);
  link_shared_caches(data);
}

// Script for the page: the rows of the shown terminal widget, as texts.
inline constexpr const char* kTerminalRows =
    "const rows = document.querySelector('.term-host:not([hidden]) .xterm-rows');"
    "return rows ? [...rows.children].map((r) => r.textContent.replace(/\\u00a0/g, ' ').trimEnd()) : null;";

}  // namespace vornix::test
