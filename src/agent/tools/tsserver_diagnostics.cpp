#include "agent/tools/tsserver_diagnostics.hpp"

#include <memory>
#include <mutex>

namespace vornix::agent::tools {

namespace {

struct DiagnosticsSlot {
  std::mutex mutex;
  std::shared_ptr<const TsserverDiagnostics> diagnostics;
};

DiagnosticsSlot& diagnostics_slot() {
  static DiagnosticsSlot s;
  return s;
}

}  // namespace

void set_tsserver_diagnostics(TsserverDiagnostics diagnostics) {
  auto shared = diagnostics ? std::make_shared<const TsserverDiagnostics>(std::move(diagnostics)) : nullptr;
  std::lock_guard lock(diagnostics_slot().mutex);
  diagnostics_slot().diagnostics = std::move(shared);
}

std::optional<std::string> tsserver_diagnostics(const std::filesystem::path& dir,
                                                const std::filesystem::path& runtimes_root,
                                                const std::vector<std::filesystem::path>& files,
                                                const Settings& settings) {
  std::shared_ptr<const TsserverDiagnostics> diagnostics;
  {
    std::lock_guard lock(diagnostics_slot().mutex);
    diagnostics = diagnostics_slot().diagnostics;
  }
  if (!diagnostics) return std::nullopt;
  return (*diagnostics)(dir, runtimes_root, files, settings);
}

}  // namespace vornix::agent::tools
