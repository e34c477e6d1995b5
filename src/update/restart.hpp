#pragma once
// Restarting the program after an install on request: the run's exit clean-up, every descriptor
// (the single-instance socket among them) closed on exec, then the install folder's "vornix" with
// the original arguments. A failed exec logs "restart failed: {error}" and ends with 1.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/app_handle.hpp"

namespace vornix::update {

// The arguments the program was started with (/proc/self/cmdline), program path first.
std::vector<std::string> original_arguments();

// `exit_cleanup` is what the run does at its end (children ended, servers stopped); it runs before the exec.
[[noreturn]] void restart_program(const app::AppHandle& app, const std::filesystem::path& install_folder,
                                  const std::function<void(const app::AppHandle&)>& exit_cleanup);

}  // namespace vornix::update
