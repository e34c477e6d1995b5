/*
 * Passes a call through to the handed-in language-service function with its arguments unchanged,
 * and answers with no diagnostics when that function is empty, because calling an empty
 * std::function would throw std::bad_function_call.
 */
#include "agent/tools/tsserver_diagnostics.hpp"

namespace vornix::agent::tools {

std::optional<std::string> tsserver_diagnostics(const TsserverDiagnostics& diagnostics,
                                                const std::filesystem::path& dir,
                                                const std::filesystem::path& runtimes_root,
                                                const std::vector<std::filesystem::path>& files,
                                                const Settings& settings) {
  if (!diagnostics) return std::nullopt;
  return diagnostics(dir, runtimes_root, files, settings);
}

}  // namespace vornix::agent::tools
