#pragma once
// The copy_linked_file tool: a linked file put into the activity folder, converted by the target's
// extension (a sheet to CSV or JSON, CSV text to JSON, text to UTF-8, a document to its text),
// otherwise copied byte for byte. Reads and writes files: run it on the blocking pool.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "agent/tools/linked_file_tools.hpp"
#include "base/result.hpp"

namespace vornix::links {

inline constexpr std::uint64_t kCopyLimit = 52'428'800;

// The answer for the model, or the failure text. A sheet or document read ends when `stopped` says
// so, and nothing is written then. What is set aside in place of ".vornix" is noted in `log`.
Result<std::string> copy_linked_file(const std::filesystem::path& dir, const std::string& name, const std::string& to,
                                     const std::optional<std::string>& sheet, const agent::UndoSnapshot& undo_dir,
                                     const agent::tools::StopCheck& stopped = {}, const FolderLog& log = {});

}  // namespace vornix::links
