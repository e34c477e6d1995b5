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

// Set once at start-up by the program's wiring: what the run does at its end (children ended,
// servers stopped). Restart calls it before the exec.
void set_exit_cleanup(std::function<void(const app::AppHandle&)> cleanup);

// The arguments the program was started with (/proc/self/cmdline), program path first.
std::vector<std::string> original_arguments();

[[noreturn]] void restart_program(const app::AppHandle& app, const std::filesystem::path& install_folder);

}  // namespace vornix::update
