#pragma once
// The state of a file before an agent run first changes it, kept in the run's undo folder:
// "manifest.json" ({"files": [{path, existed, backup}]}) and a copy of each file under the
// decimal index of its entry.
#include <filesystem>

#include "base/result.hpp"

namespace vornix::agent::tools {

// Records the file once per undo folder. Fails only when an existing file could not be copied or
// the manifest could not be written; callers that must not lose an undo check the result.
Result<void> snapshot_for_undo(const std::filesystem::path& undo_dir, const std::filesystem::path& dir,
                               const std::filesystem::path& file);

}  // namespace vornix::agent::tools
