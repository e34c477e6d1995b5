/*
 * Sets how web processes paint and cache shaders by putting variables into this process's
 * environment. Both setters leave a variable that already exists alone, even an empty one, and the
 * CPU choice first asks software_gl_only().
 */
#include "shell/web_painting.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace vornix::shell {

namespace fs = std::filesystem;

bool software_gl_only(const fs::path& dri_folder, const char* libgl_always_software) {
  // Mesa reads the variable as a boolean; unset, empty and "0" leave the choice to the driver.
  if (libgl_always_software && *libgl_always_software && std::strcmp(libgl_always_software, "0") != 0) return true;
  std::error_code ec;
  // With `ec` given, a missing or unreadable folder does not throw but yields no entries, so the
  // answer is then true.
  for (const auto& entry : fs::directory_iterator(dri_folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("renderD", 0) == 0 && ::access(entry.path().c_str(), R_OK | W_OK) == 0) return false;
  }
  return true;
}

bool paint_on_cpu_without_gpu() {
  if (std::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING")) return false;
  if (!software_gl_only("/dev/dri", std::getenv("LIBGL_ALWAYS_SOFTWARE"))) return false;
  return setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", 0) == 0;
}

bool keep_shader_cache_off_disk() {
  if (std::getenv("MESA_SHADER_CACHE_DISABLE")) return false;
  return setenv("MESA_SHADER_CACHE_DISABLE", "true", 0) == 0;
}

}  // namespace vornix::shell
