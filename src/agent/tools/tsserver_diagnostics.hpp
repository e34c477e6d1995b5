#pragma once
// The TypeScript errors in files that a tool call has just changed. The language service runs in
// the dev server's folder, which sits above the agent: the program hands the function in with the
// tool registry (ToolServices). Without it there are no diagnostics.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/settings.hpp"

namespace vornix::agent::tools {

// (activity folder, runtimes root, changed files resolved inside the folder, the program's
// settings) -> the diagnostics text for the model, or nothing. Blocks while the language service
// works.
using TsserverDiagnostics = std::function<std::optional<std::string>(
    const std::filesystem::path& dir, const std::filesystem::path& runtimes_root,
    const std::vector<std::filesystem::path>& files, const Settings& settings)>;

// Nothing when `diagnostics` is empty.
std::optional<std::string> tsserver_diagnostics(const TsserverDiagnostics& diagnostics,
                                                const std::filesystem::path& dir,
                                                const std::filesystem::path& runtimes_root,
                                                const std::vector<std::filesystem::path>& files,
                                                const Settings& settings);

}  // namespace vornix::agent::tools
