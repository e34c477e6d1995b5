#pragma once
// The edit tool: replaces one (or every) occurrence of a text in a file, forgiving what copying
// from read_file output tends to change (line endings, trailing blanks, typographic quotes and
// dashes, special spaces, the line-number prefixes).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/conversation/undo_snapshot.hpp"
#include "base/result.hpp"
#include "platform/own_folder.hpp"

namespace vornix::agent::tools {

// A byte range [first, second) of the searched text, on character boundaries.
using EditMatch = std::pair<std::size_t, std::size_t>;

// The matches of `needle` in `text`, ascending and disjoint: exact occurrences; else occurrences
// after typographic folding; else runs of whole lines equal apart from trailing white space and
// folding. An empty needle has none.
std::vector<EditMatch> find_edit_matches(std::string_view text, std::string_view needle);

// Special spaces, dashes and curly quotes replaced one for one by their ASCII forms.
std::string fold_typography(std::string_view text);

// `old_string` with each line's "   12| " read_file prefix removed; nothing when a line lacks one
// (a blank last line needs none).
std::optional<std::string> strip_line_number_prefixes(std::string_view text);

// "@@ line {n} @@" and the removed and added lines of the first change (14 lines a side at most).
std::string edit_diff(std::string_view before, EditMatch first, std::string_view replacement);
void append_diff_lines(std::string& diff, char sign, std::string_view text);

// Replaces old_string by new_string in the file, recording it for undo first; a file whose undo
// copy cannot be made stays as it is and the answer says why.
Result<std::string> edit_file(const std::filesystem::path& dir, const UndoSnapshot& undo_dir, std::string_view path,
                              std::string_view old_string, std::string_view new_string, bool replace_all,
                              const FolderLog& log = {});

}  // namespace vornix::agent::tools
