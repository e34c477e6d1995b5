/*
 * Finds old_string in a file by ever looser comparison and writes new_string in its place.
 * edit_file resolves and reads the file, brings both strings to its line endings, collects byte
 * ranges from find_edit_matches, and splices the new text into a copy. Ranges always refer to the
 * file's unfolded bytes, so folding helps to find a place but does not alter the text around it.
 * The undo record must succeed before the file is written, and the answer's diff is built from the
 * old text still in memory.
 */
#include "agent/tools/edit_file.hpp"

#include <sys/stat.h>

#include <unicode/uchar.h>

#include <algorithm>

#include "agent/conversation/undo.hpp"
#include "agent/shared/activity_paths.hpp"
#include "agent/tools/file_text.hpp"
#include "base/utf8.hpp"

namespace vornix::agent::tools {
namespace {

// Maps one character to exactly one character. folded_matches relies on this: byte lengths may
// shrink, as a curly quote goes from three bytes to one, but character counts stay equal.
char32_t fold_char(char32_t c) {
  if (c == 0x00A0 || (c >= 0x2002 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000) return U' ';
  if ((c >= 0x2010 && c <= 0x2015) || c == 0x2212) return U'-';
  if (c >= 0x2018 && c <= 0x201B) return U'\'';
  if (c >= 0x201C && c <= 0x201F) return U'"';
  return c;
}

// Continues after each hit, so "aa" in "aaaa" gives [0,2) and [2,4) without the overlapping [1,3).
// The needle must not be empty, or the position would never advance.
std::vector<EditMatch> exact_matches(std::string_view text, std::string_view needle) {
  std::vector<EditMatch> out;
  std::size_t pos = 0;
  while ((pos = text.find(needle, pos)) != std::string_view::npos) {
    out.emplace_back(pos, pos + needle.size());
    pos += needle.size();
  }
  return out;
}

// Searches a folded copy and translates hits back through two parallel tables, which hold for each
// character its byte offset in the file and in the copy. For the text “a” in curly quotes these
// are 0,3,4,7 and 0,1,2,3, so the straight-quoted needle found at 0 with three characters covers
// file bytes [0,7).
std::vector<EditMatch> folded_matches(std::string_view text, std::string_view needle) {
  const std::string folded_needle = fold_typography(needle);
  const std::size_t needle_chars = utf8::char_count(needle);
  std::string folded;
  folded.reserve(text.size());
  std::vector<std::size_t> file_at, folded_at;
  for (std::size_t pos = 0; pos < text.size();) {
    auto step = utf8::decode_at(text, pos);
    file_at.push_back(pos);
    folded_at.push_back(folded.size());
    char32_t c = fold_char(step.value);
    if (c != step.value) {
      utf8::append(folded, c);
    } else {
      // Unfolded characters are copied as their original bytes, not encoded anew, so the copy
      // differs from the file only where folding applies.
      folded.append(text.substr(pos, step.length));
    }
    pos += step.length;
  }
  // One closing entry per table gives a match that reaches the end of the text an end offset to
  // look up.
  file_at.push_back(text.size());
  folded_at.push_back(folded.size());
  std::vector<EditMatch> out;
  for (auto [start, end] : exact_matches(folded, folded_needle)) {
    (void)end;
    auto it = std::lower_bound(folded_at.begin(), folded_at.end(), start);
    if (it == folded_at.end() || *it != start) continue;  // inside a character: cannot happen on UTF-8
    std::size_t i = static_cast<std::size_t>(it - folded_at.begin());
    if (i + needle_chars >= file_at.size()) continue;
    out.emplace_back(file_at[i], file_at[i + needle_chars]);
  }
  return out;
}

// Offsets of one line: content_end stops before its "\n" or "\r\n", full_end lies after it. On a
// last line without a break both equal the text's size.
struct LineRecord {
  std::string folded;
  std::size_t start, content_end, full_end;
  bool has_break;
};

std::vector<EditMatch> line_matches(std::string_view text, std::string_view needle) {
  std::vector<std::string> wanted;
  for (std::size_t pos = 0;;) {
    auto nl = needle.find('\n', pos);
    auto piece = needle.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    // Trimming the end also takes the "\r" of a CRLF break, so splitting at "\n" alone is enough.
    wanted.push_back(fold_typography(utf8::trim_end(piece)));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  const bool ends_with_break = !needle.empty() && needle.back() == '\n';
  // "a\nb\n" splits into "a", "b" and an empty piece. Left in, that piece would demand a blank
  // line after "b".
  if (ends_with_break) wanted.pop_back();
  if (wanted.empty()) return {};

  std::vector<LineRecord> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    auto nl = text.find('\n', pos);
    LineRecord line;
    line.start = pos;
    line.has_break = nl != std::string_view::npos;
    std::size_t end = line.has_break ? nl : text.size();
    line.full_end = line.has_break ? nl + 1 : text.size();
    // Leaving the "\r" outside the range keeps the whole CRLF when the needle has no final break.
    // Trailing blanks are inside the range and get replaced with the line.
    line.content_end = (line.has_break && end > pos && text[end - 1] == '\r') ? end - 1 : end;
    line.folded = fold_typography(utf8::trim_end(text.substr(pos, end - pos)));
    lines.push_back(std::move(line));
    pos = line.has_break ? nl + 1 : text.size();
  }
  std::vector<EditMatch> out;
  const std::size_t k = wanted.size();
  for (std::size_t s = 0; s + k <= lines.size();) {
    bool same = true;
    for (std::size_t i = 0; i < k && same; ++i) same = lines[s + i].folded == wanted[i];
    // A needle that ends in a line break cannot match a last line that has none.
    if (same && ends_with_break && !lines[s + k - 1].has_break) same = false;
    if (!same) {
      ++s;
      continue;
    }
    const auto& last = lines[s + k - 1];
    out.emplace_back(lines[s].start, ends_with_break ? last.full_end : last.content_end);
    // Skips the whole matched run, which keeps the ranges disjoint; after a mismatch the search
    // moves on by one line.
    s += k;
  }
  return out;
}

// Searches only the input, never the inserted text, so turning "\n" into "\r\n" does not find its
// own output. `from` must not be empty, or the loop would not end.
std::string replace_all_text(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    auto at = text.find(from, pos);
    if (at == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    out.append(to);
    pos = at + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

// Length of "^\s*\d+\| ?" at the start of the line (Unicode white space and decimal digits), or 0.
std::size_t prefix_length(std::string_view line) {
  std::size_t pos = 0;
  while (pos < line.size()) {
    auto step = utf8::decode_at(line, pos);
    if (!step.valid || !utf8::is_white_space(step.value)) break;
    pos += step.length;
  }
  std::size_t digits = 0;
  while (pos < line.size()) {
    auto step = utf8::decode_at(line, pos);
    if (!step.valid || !u_isdigit(static_cast<UChar32>(step.value))) break;
    pos += step.length;
    ++digits;
  }
  if (digits == 0 || pos >= line.size() || line[pos] != '|') return 0;
  ++pos;
  // Takes a single space after the bar, so indentation survives: "   12|     x" has a prefix of 7
  // bytes and leaves four spaces before the x.
  if (pos < line.size() && line[pos] == ' ') ++pos;
  return pos;
}

}  // namespace

std::string fold_typography(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    auto step = utf8::decode_at(text, pos);
    char32_t c = fold_char(step.value);
    if (c != step.value) {
      utf8::append(out, c);
    } else {
      out.append(text.substr(pos, step.length));
    }
    pos += step.length;
  }
  return out;
}

// A looser stage runs only when the stricter one found nothing. One exact hit therefore hides
// places that differ merely in quotes or trailing blanks, also under replace_all.
std::vector<EditMatch> find_edit_matches(std::string_view text, std::string_view needle) {
  if (needle.empty()) return {};
  auto found = exact_matches(text, needle);
  if (found.empty()) found = folded_matches(text, needle);
  if (found.empty()) found = line_matches(text, needle);
  return found;
}

std::optional<std::string> strip_line_number_prefixes(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0;;) {
    auto nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (i + 1 == lines.size() && utf8::trim(line).empty()) {
      // A blank last line (after a final line break) carries no prefix.
    } else {
      auto n = prefix_length(line);
      // A single line without a prefix rejects the whole text, so content that merely has "3|" on
      // some of its lines is not cut.
      if (n == 0) return std::nullopt;
      line.remove_prefix(n);
    }
    if (i > 0) out += '\n';
    out += line;
  }
  return out;
}

void append_diff_lines(std::string& diff, char sign, std::string_view text) {
  auto lines = text_lines(text);
  for (std::size_t i = 0; i < lines.size() && i < 14; ++i) {
    diff += sign;
    diff += ' ';
    diff += lines[i];
    diff += '\n';
  }
  // Twenty lines show fourteen and then "(6 more lines)".
  if (lines.size() >= 15) {
    diff += sign;
    diff += " \xE2\x80\xA6 (" + std::to_string(lines.size() - 14) + " more lines)\n";
  }
}

std::string edit_diff(std::string_view before, EditMatch first, std::string_view replacement) {
  auto line = 1 + std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(first.first), '\n');
  std::string diff = "@@ line " + std::to_string(line) + " @@\n";
  append_diff_lines(diff, '-', before.substr(first.first, first.second - first.first));
  append_diff_lines(diff, '+', replacement);
  diff.resize(utf8::trim_end(diff).size());
  return diff;
}

Result<std::string> edit_file(const std::filesystem::path& dir, const UndoSnapshot& undo_dir, std::string_view path,
                              std::string_view old_string, std::string_view new_string, bool replace_all,
                              const FolderLog& log) {
  const std::string shown(path);
  auto resolved = resolve_writable_in_activity(dir, path);
  if (!resolved) return fail(resolved.error());
  struct stat st;
  if (::stat(resolved->c_str(), &st) != 0)
    return fail(shown + ": no such file" + suggest_similar_files(*resolved) + " (write_file creates a new one)");
  auto text = read_text_file(*resolved);
  if (!text) return fail(shown + ": " + text.error());
  if (old_string.empty()) return fail("old_string is empty (use write_file to create a file)");
  if (old_string == new_string) return fail("old_string and new_string are the same \xE2\x80\x94 nothing to change");

  const bool crlf = text->find("\r\n") != std::string::npos;
  // Goes through plain "\n" first, because expanding "\r\n" directly would give "\r\r\n". In a
  // CRLF file "a\r\nb\nc" becomes "a\r\nb\r\nc".
  auto adapt = [&](std::string_view s) {
    std::string lf = replace_all_text(s, "\r\n", "\n");
    return crlf ? replace_all_text(lf, "\n", "\r\n") : lf;
  };
  const std::string old_adapted = adapt(old_string);
  const std::string new_adapted = adapt(new_string);
  auto matches = find_edit_matches(*text, old_adapted);
  if (matches.empty()) {
    // Tried only after the text as given found nothing, so a file that really contains "12| " at
    // its line starts can still be matched literally.
    if (auto stripped = strip_line_number_prefixes(old_adapted)) matches = find_edit_matches(*text, *stripped);
  }
  if (matches.empty())
    return fail(shown +
                ": old_string not found. It must match the file's text: copy it from read_file without the "
                "line-number prefix, indentation included.");
  // Several matches without replace_all are refused before anything is changed, since picking one
  // would be a guess.
  if (matches.size() >= 2 && !replace_all)
    return fail(shown + ": old_string matches " + std::to_string(matches.size()) +
                " places; add surrounding lines so it matches one, or set replace_all");

  std::string updated;
  std::size_t pos = 0;
  // Copies the gap before each match, then the replacement. This needs ascending, disjoint ranges,
  // as start - pos would otherwise wrap around.
  for (auto [start, end] : matches) {
    updated.append(*text, pos, start - pos);
    updated += new_adapted;
    pos = end;
  }
  updated.append(*text, pos);
  UndoRecorder undo(undo_dir, dir, log);
  // Returning here leaves the file untouched, so no edit happens without its undo record.
  if (auto recorded = record_before_change(undo, shown, {{resolved->native(), shown}}); !recorded)
    return fail(recorded.error());
  if (auto written = replace_file_content(*resolved, updated); !written) return fail(shown + ": " + written.error());
  // The diff shows the first match only; the count tells about the others.
  const std::size_t n = matches.size();
  return "Edited " + relative_display_path(dir, *resolved) + " (" + std::to_string(n) + " replacement" +
         (n == 1 ? "" : "s") + ")\n" + edit_diff(*text, matches.front(), new_adapted);
}

}  // namespace vornix::agent::tools
