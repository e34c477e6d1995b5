// fuzz-deps: vornix_agent
// Paths from the model: whatever the text, a resolved path lies inside the activity folder. The
// folder holds links out (live, dangling, chained) for the walk to trip over.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

#include "agent/shared/activity_paths.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path& folder() {
  static const fs::path dir = [] {
    auto root = fs::temp_directory_path() / ("vornix-fuzz-paths-" + std::to_string(::getpid()));
    std::error_code ec;
    fs::create_directories(root / "act/src/sub", ec);
    fs::create_directories(root / "out", ec);
    fs::create_directory_symlink("../out", root / "act/up", ec);
    fs::create_symlink("../out/x", root / "act/dangling", ec);
    fs::create_directory_symlink("src", root / "act/in", ec);
    fs::create_directory_symlink("../up", root / "act/src/chain", ec);
    fs::create_symlink("loop", root / "act/loop", ec);
    static const fs::path made = root;
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(made, ignored);
    });
    return fs::canonical(root / "act");
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view request(reinterpret_cast<const char*>(data), size);
  auto resolved = vornix::agent::tools::resolve_in_activity(folder(), request);
  if (!resolved) return 0;
  auto p = resolved->begin();
  for (auto b = folder().begin(); b != folder().end(); ++b, ++p)
    if (p == resolved->end() || *p != *b) std::abort();
  // The existing part holds no link: what a later open touches is what was checked.
  fs::path walk;
  for (const auto& part : *resolved) {
    walk /= part;
    std::error_code ec;
    auto st = fs::symlink_status(walk, ec);
    if (ec || !fs::exists(st)) break;
    if (fs::is_symlink(st)) std::abort();
  }
  return 0;
}
