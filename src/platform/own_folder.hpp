#pragma once
// The program's own folders inside a user's folder (".vornix" and what the program makes below it)
// and the records it keeps there. A command, an imported folder or a team commit can leave a link,
// a file or a FIFO where one of them should be; nothing here follows it. Each folder is opened
// inside the one before it with O_NOFOLLOW, an entry that is not a real folder is renamed aside
// (with a log line) instead of being used, records are read only when they are regular files of a
// bounded size, and trees are deleted without following a link.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.hpp"

namespace vornix {

// Where the note about an entry set aside goes: the program's event log, handed down by the
// module that owns the folder. Empty, the note goes to standard error (small programs, tests).
using FolderLog = std::function<void(std::string_view)>;

// Opens root/rel, where `rel` names folders separated by "/" (".vornix/undo"); `root` itself is
// the user's choice and opened as given. A link or a non-folder in the chain is set aside: renamed
// to "{name}.set-aside-{unix ms}" in its folder, with a line to `log`. With `create`, missing folders
// (`root` too, and those set aside) are made; without it the answer is none for them.
std::optional<UniqueFd> open_own_folder(const std::filesystem::path& root, std::string_view rel, bool create,
                                        const FolderLog& log);

// How many set-aside entries a folder keeps, and for how long at most: they show what stood in
// the way for a while, then go.
inline constexpr std::size_t kSetAsideKept = 3;
inline constexpr std::chrono::hours kSetAsideMaxAge{24 * 7};

// Deletes the entries of the folder `dirfd` that open_own_folder set aside ("{name}.set-aside-{unix
// ms}[-n]"; any name when `name` is empty) beyond the newest kSetAsideKept and those set aside more
// than kSetAsideMaxAge before `now`, never following a link.
void prune_set_aside(int dirfd, std::string_view name, std::chrono::system_clock::time_point now);

// root/rel once open_own_folder found (or made) it a real folder; none otherwise. For code that
// goes on with path calls on a folder it has just checked.
std::optional<std::filesystem::path> own_folder(const std::filesystem::path& root, std::string_view rel, bool create,
                                                const FolderLog& log);

enum class RecordFault {
  missing,  // nothing there (or its folder is missing or was set aside)
  damaged,  // there, but a link, not a regular file, larger than allowed, or unreadable
};

// The bytes of the file `name` in the folder `dirfd`: opened with O_NOFOLLOW and O_NONBLOCK (a
// FIFO never blocks), read only when fstat says regular file and at most `max_bytes` long.
std::expected<std::string, RecordFault> read_record_at(int dirfd, const std::string& name, std::size_t max_bytes);
// The same for root/rel, where every folder of `rel` before the file's name is an own folder.
std::expected<std::string, RecordFault> read_own_record(const std::filesystem::path& root, std::string_view rel,
                                                        std::size_t max_bytes, const FolderLog& log);

// How write_record_at writes: each writer keeps the durability its record needs.
struct RecordWrite {
  std::string temp;      // the temporary file's name in the same folder
  unsigned mode = 0644;  // the new file's mode (less the umask)
  // A file left at `temp` (by a killed write, or planted): kept (the write fails), removed before
  // the write, or removed when it is in the way and the write tried once more.
  enum class Leftover { kept, removed_first, removed_on_clash } leftover = Leftover::kept;
  bool keep_mode = false;  // the new file takes the mode of the regular file it replaces
  // Flushed before the rename: not at all, its data (fdatasync), or the file and, after the
  // rename, the folder (fsync both).
  enum class Sync { none, data, file_and_folder } sync = Sync::none;
};
// Writes the file `name` of the folder `dirfd` through a temporary file and a rename, so a link at
// the name is replaced, never written through, and a failed write leaves the old file. `fill`
// writes the content to the temporary file's descriptor and answers 0 or an errno. 0, or the
// errno that stopped it; then the temporary file is gone.
int write_record_at(int dirfd, const std::string& name, const RecordWrite& how, const std::function<int(int)>& fill);
int write_record_at(int dirfd, const std::string& name, const RecordWrite& how, std::string_view bytes);

// Deletes the entry `name` of the folder `dirfd`: a file or a link itself, a folder with all it
// holds, never following a link below it. False when something could not be deleted.
bool remove_entry_at(int dirfd, const std::string& name);

// The names of the folder's entries ("." and ".." left out); none when it cannot be listed.
std::optional<std::vector<std::string>> entry_names_at(int dirfd);

}  // namespace vornix
