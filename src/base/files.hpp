#pragma once
// Whole-file reads and writes.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/result.hpp"

namespace vornix {

// The file's bytes, or "cannot read <path>: <reason>".
Result<std::string> read_file(const std::filesystem::path& path);
// The same with the system's error, for callers that word the failure themselves.
std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path);

// Writes all of `bytes` to the descriptor, going on after short writes and interruptions; 0, or
// the errno of the write that failed.
int write_all(int fd, std::string_view bytes);

// Renames the file `from` of `from_dir` to `to` of `to_dir` (both descriptors of folders, or
// AT_FDCWD) in one step, replacing a file or a link there but never a folder. 0, or the errno that
// stopped it (`from` is then still there).
int rename_replacing(int from_dir, const char* from, int to_dir, const char* to);

// Replaces the file's content as a whole: written to a temporary file in the same folder, flushed
// to disk, then renamed over the target, so that a crash leaves the old or the new content and
// never a torn mix. The folder must exist. Errors: "cannot write <path>: <reason>".
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view content);
// The same through a fixed temporary name (in the target's folder), which replaces whatever an earlier
// write left there; never writes through a link at the temporary name.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view content,
                               const std::filesystem::path& temp);

// The names of a path text in order, split at "/" only ("\" is part of a name), empty ones left out.
std::vector<std::string> slash_names(std::string_view text);

}  // namespace vornix
