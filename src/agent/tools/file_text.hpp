#pragma once
// What the file tools share: loading a file as text, its lines, replacing a file's content and
// proposing names when a file is missing.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vornix::agent::tools {

inline constexpr std::uintmax_t kMaxTextFileBytes = 2'000'000;

// The file's text (invalid UTF-8 replaced by U+FFFD), or the reason without the path: "is a folder
// (use list_files)", "not a regular file", "too large to read ({n} bytes)", "binary file" (a NUL
// among the first 8,000 bytes) or the system's description. Reads at most 2,000,001 bytes. `mode`,
// when given, gets the file's permission bits.
Result<std::string> read_text_file(const std::filesystem::path& path, unsigned* mode = nullptr);
// The same for `name` relative to the folder `dirfd` (or AT_FDCWD), for a caller that reads many
// files of one folder. `seen`, when given, gets the file as its open descriptor showed it.
Result<std::string> read_text_file_at(int dirfd, const char* name, unsigned* mode = nullptr,
                                      struct stat* seen = nullptr);

// For a caller that reads many files: whether read_text_file would load `name` (relative to the
// folder `dirfd`, or AT_FDCWD), with the file's bytes in `bytes` (its memory is reused; invalid
// UTF-8 is left as it is, not yet decoded). `known_file`: the caller read the name from its folder
// as a regular file, not a link; it is opened without a look beforehand and never through a link.
bool read_text_bytes(int dirfd, const char* name, std::string& bytes, bool known_file);

// The pieces between "\n"; a "\r" right before the "\n" is not part of its line; no line after a
// final line break; an empty text has none.
std::vector<std::string_view> text_lines(std::string_view text);

// Replaces the file's bytes through a temporary file in the same folder and a rename, keeping the
// permission bits of the file it replaces; a file where nothing was is written in place (a failed
// write leaves nothing there). The error is the system's description only. `mode`: the permission
// bits of the regular file at `path` as the caller has just seen them, so it is not looked at again.
Result<void> replace_file_content(const std::filesystem::path& path, std::string_view content);
Result<void> replace_file_content(const std::string& path, std::string_view content,
                                  std::optional<unsigned> mode = std::nullopt);
// The same for `name` relative to the folder `dirfd` (or AT_FDCWD).
Result<void> replace_file_content_at(int dirfd, const std::string& name, std::string_view content,
                                     std::optional<unsigned> mode = std::nullopt);

// " — did you mean {a}, {b}, {c}?" for entries of the path's folder with similar names, or "".
std::string suggest_similar_files(const std::filesystem::path& path);

// The system's description of an error number.
std::string system_error_text(int err);

}  // namespace vornix::agent::tools
