/*
 * Finds the files shipped beside the executable and points fontconfig at the shipped
 * configuration.
 */
#include "shell/program_files.hpp"

#include <cstdlib>
#include <string>

namespace vornix::shell {

namespace fs = std::filesystem;

fs::path program_folder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

bool use_program_fonts(const fs::path& folder) {
  // An empty folder would turn the path below into one relative to the working directory.
  if (folder.empty() || std::getenv("FONTCONFIG_FILE")) return false;
  const fs::path conf = folder / "resources" / "fonts.conf";
  std::error_code ec;
  if (!fs::is_regular_file(conf, ec)) return false;
  return setenv("FONTCONFIG_FILE", conf.c_str(), 0) == 0;
}

std::vector<fs::path> window_icon_files(const fs::path& folder) {
  std::vector<fs::path> out;
  if (folder.empty()) return out;
  for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
    fs::path file = folder / "resources" / "icons" / ("vornix-" + std::to_string(size) + ".png");
    // With an error code the check doesn't throw, so an icon that can't be examined is skipped
    // like a missing one.
    std::error_code ec;
    if (fs::is_regular_file(file, ec)) out.push_back(std::move(file));
  }
  return out;
}

}  // namespace vornix::shell
