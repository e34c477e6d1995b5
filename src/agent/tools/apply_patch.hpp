#pragma once
// The patch tool: adds, deletes, changes and renames files of the activity folder from one
// envelope ("*** Begin Patch" ... "*** End Patch"). Parsing and hunk placement are pure; the
// writing step applies all of a patch or none of it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/conversation/undo_snapshot.hpp"
#include "base/result.hpp"
#include "platform/own_folder.hpp"

namespace vornix::agent::tools {

struct HunkLine {
  enum class Kind { context, added, removed };
  Kind kind = Kind::context;
  std::string text;  // without its sign and trailing white space
  bool operator==(const HunkLine&) const = default;
};

struct Hunk {
  std::vector<HunkLine> lines;
  std::optional<std::string> anchor;  // the text after "@@", trimmed; none when empty
  bool end_of_file = false;
  bool operator==(const Hunk&) const = default;
};

struct PatchOp {
  enum class Kind { add, remove, update };
  Kind kind = Kind::add;
  std::string path;                    // as written, trimmed
  std::vector<std::string> lines;      // add: the content lines
  std::vector<Hunk> hunks;             // update
  std::optional<std::string> move_to;  // update: "*** Move to:" target, trimmed
  bool operator==(const PatchOp&) const = default;
};

// The sections of a patch, or the parse error shown to the model.
Result<std::vector<PatchOp>> parse_patch(std::string_view patch);

// A file's lines for hunk placement: "\r" at line ends dropped; whether it ended with a line
// break (an empty text counts as ending with one); "\r\n" when the text holds one anywhere.
struct FileLines {
  std::vector<std::string> lines;
  bool final_break = false;
  std::string ending = "\n";
};
FileLines split_file_lines(std::string_view text);

// The file's new text after the section's hunks, or "{path}: apply_patch: hunk {n} does not match
// the file ...". `path` is the section's path as written.
Result<std::string> apply_hunks(std::string_view path, std::string_view text, const std::vector<Hunk>& hunks);

// "Applied patch: {summary}; ..." or the first failure; a failure leaves the folder as it was. Every
// file is recorded for undo before the first change: when a file's undo copy cannot be made, no
// file is changed and the failure names the files and why.
Result<std::string> apply_patch(const std::filesystem::path& dir, const UndoSnapshot& undo_dir, std::string_view patch,
                                const FolderLog& log = {});

}  // namespace vornix::agent::tools
