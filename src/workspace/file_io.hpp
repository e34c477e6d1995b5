#pragma once
// File reads and writes below an activity folder, reporting the system's error text.
//
// Every write goes through a temporary file beside the target and a rename, so that a kill
// leaves the old entry or the whole new file, never a cut one, and an entry in the way (a link,
// a FIFO) is replaced rather than written through or opened. Paths below the folder are walked
// without following links, so nothing is written outside it through a linked subfolder.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vornix::workspace {

enum class EntryKind { missing, file, other };

// What stands at a path below a folder: nothing (the path or one of its folders is missing), a
// regular file with its bytes, or something else (a folder, a link, a FIFO, an unreadable file, a
// file where a folder should be).
struct EntryBelow {
  EntryKind kind = EntryKind::missing;
  std::string bytes;
};

// Looks at `relative` ("/" separators) below `dir` without following a link below `dir`; only a
// regular file is opened, so a FIFO never blocks the caller.
EntryBelow read_entry_below(const std::filesystem::path& dir, std::string_view relative);

// The bytes of the regular file at `relative` below `dir`, or none.
std::optional<std::string> read_file_below(const std::filesystem::path& dir, std::string_view relative);

// When a write's bytes are flushed to disk: `each` before its rename, so that a crash of the
// machine cannot leave an empty file in place of the old one; `later` by one flush_file_system
// of the caller after a batch of writes (one flush instead of one per file).
enum class Flush { each, later };

// Writes the file at `relative` below `dir` as a whole. With `make_parents`, its missing folders
// are made; without, a missing folder fails the write. A regular file that is replaced keeps its
// permission bits.
Result<void> write_file_below(const std::filesystem::path& dir, std::string_view relative, std::string_view bytes,
                              bool make_parents, Flush flush = Flush::each);

// Flushes what was written to the file system that holds `dir`.
Result<void> flush_file_system(const std::filesystem::path& dir);

// Removes the file at `relative` below `dir`; a missing file is fine.
Result<void> remove_file_below(const std::filesystem::path& dir, std::string_view relative);

// Makes the folder `name` in `dir`; an entry of that name that is not a folder (a link, a file,
// a FIFO) is removed first. A folder that is there is kept with what it holds.
Result<void> replace_with_folder(const std::filesystem::path& dir, std::string_view name);

// Removes the temporary files that writes of these files, cut short by a kill, left beside them.
void remove_write_leftovers(const std::filesystem::path& dir, std::span<const std::string_view> relative_files);

// Creates the folder and every missing parent.
Result<void> create_folders(const std::filesystem::path& dir);

}  // namespace vornix::workspace
