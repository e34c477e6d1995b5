#pragma once
// Paths named by the model (or read from an undo record), taken relative to the activity folder
// and kept inside it.
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/result.hpp"

namespace vornix::agent::tools {

// The requested path (trimmed; "/" separates, "\" is part of a name) as an absolute path inside
// the canonical activity folder. Every link on the way is followed, a dangling one too, so the
// result names what a later open or rename really touches; the missing part need not exist.
// Errors: "activity folder: {error}", "{path}: {error}", "{path}: outside the activity folder",
// "{path}: a path cannot contain a NUL character".
Result<std::filesystem::path> resolve_in_activity(const std::filesystem::path& folder, std::string_view requested);

// resolve_in_activity for a path a tool is about to change: the program's own records under
// ".vornix" (links, chat, undo, tool output) are refused, so nothing the model writes can pose as
// them. Reading there stays allowed.
Result<std::filesystem::path> resolve_writable_in_activity(const std::filesystem::path& folder,
                                                           std::string_view requested);

// The activity folder canonicalised once, for a call that resolves many paths (a patch, an undo):
// the same answers as the functions above, with each folder on the way looked at once per object.
// Use one for one call, which must not turn a folder it met into a link meanwhile.
class ActivityPaths {
 public:
  explicit ActivityPaths(std::filesystem::path folder);
  Result<std::filesystem::path> resolve(std::string_view requested) const;
  Result<std::filesystem::path> resolve_writable(std::string_view requested) const;
  // The same as text, for callers that keep thousands of paths.
  Result<std::string> resolve_text(std::string_view requested) const;
  Result<std::string> resolve_writable_text(std::string_view requested) const;
  std::string display(const std::filesystem::path& path) const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path base_;  // canonical; empty when that failed
  std::string base_error_;
  mutable std::unordered_set<std::string> folders_;  // real folders (no links) met so far
};

// True for ".vornix" and everything below it, given a display path.
bool in_program_records(std::string_view display_path);

// The path relative to the activity folder with "/" separators ("." for the folder itself); a
// path outside it in whole.
std::string relative_display_path(const std::filesystem::path& folder, const std::filesystem::path& path);

}  // namespace vornix::agent::tools
