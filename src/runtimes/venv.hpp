#pragma once
// Each activity's own Python environment, ".venv", made with the runtimes' Python.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vornix::runtimes {

// The `home` member of a pyvenv.cfg text: the first line whose key is exactly "home".
std::optional<std::string> pyvenv_home(std::string_view cfg_text);

// Makes <activity>/.venv when it is missing or no longer points at an existing Python.
// Blocking (as long as Python takes); run it on the blocking pool.
Result<void> ensure_venv(const std::filesystem::path& runtimes_root, const std::filesystem::path& activity_dir);

}  // namespace vornix::runtimes
