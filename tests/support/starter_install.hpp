#pragma once
// The starter app's npm packages, installed once per lock file by tests/dev/make_starter_install.py
// and handed to a test's activity folder as hard links.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "base/files.hpp"
#include "support/build_tree.hpp"
#include "support/made_fixtures.hpp"

namespace vornix::test {

// Sets a file's modification time: whole seconds since 1970 plus milliseconds.
inline void set_mtime_ms(const std::filesystem::path& p, long long ms) {
  const timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
  timespec times[2] = {t, t};
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// Links the installed node_modules into `dir`, with an install marker older than package.json:
// npm install still runs but finds the packages in place. False when the copy failed.
inline bool link_installed_starter_packages(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  const std::string lock = *vornix::read_file(source_tree() / "starter/package-lock.json");
  const fs::path installed = made_fixtures("dev-starter-" + std::to_string(std::hash<std::string>{}(lock) % 100000),
                                           "tests/dev/make_starter_install.py");
  if (std::system(("cp -al '" + (installed / "node_modules").string() + "' '" + dir.string() + "/'").c_str()) != 0)
    return false;
  // npm rewrites its marker: that one is a copy of its own.
  fs::remove(dir / "node_modules/.package-lock.json");
  fs::copy_file(installed / "node_modules/.package-lock.json", dir / "node_modules/.package-lock.json");
  set_mtime_ms(dir / "node_modules/.package-lock.json", 1'700'000'000'000);
  return true;
}

}  // namespace vornix::test
