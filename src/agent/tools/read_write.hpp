#pragma once
// The two plain file tools: a numbered window of a text file, and writing a whole file.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "agent/conversation/undo_snapshot.hpp"
#include "base/result.hpp"
#include "platform/own_folder.hpp"

namespace vornix::agent::tools {

// Lines offset.. (1-based; 0 counts as 1) of the file, at most `limit` of them (0 gives 1, capped at
// 2000), each as "{n:5}| {line}\n", with "(lines {first}–{last} of {total})\n" after a partial window.
Result<std::string> read_file(const std::filesystem::path& dir, std::string_view path, std::uint64_t offset,
                              std::uint64_t limit);

// Creates or replaces the file (folders above it are made), recording it for undo first; a file
// whose undo copy cannot be made stays as it is and the answer says why. "Wrote {display} ({n} lines)". What is set
// aside in the undo folder's place is noted in `log`.
Result<std::string> write_file(const std::filesystem::path& dir, std::string_view path, std::string_view content,
                               const UndoSnapshot& undo_dir, const FolderLog& log = {});

}  // namespace vornix::agent::tools
