/*
 * Reads a numbered window of a text file and writes whole files, both inside one activity folder.
 * Each call first resolves the given path against that folder and stops with an error if this
 * fails; writing uses its own, separate resolver. A write then goes in a fixed order: folders,
 * undo record, content. Failures come back as results whose text mostly starts with the path as
 * the caller gave it.
 */
#include "agent/tools/read_write.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "agent/conversation/undo.hpp"
#include "agent/shared/activity_paths.hpp"
#include "agent/tools/file_text.hpp"
#include "base/utf8.hpp"

namespace vornix::agent::tools {
namespace {

constexpr std::uint64_t kMaxWindow = 2000;
constexpr std::size_t kMaxLineChars = 2000;

// Numbers are padded on the left to five places, so 42 becomes "   42| "; a longer number is
// written whole and shifts its line. The limit counts characters, not bytes.
void append_numbered(std::string& out, std::uint64_t number, std::string_view line) {
  std::string digits = std::to_string(number);
  if (digits.size() < 5) out.append(5 - digits.size(), ' ');
  out += digits;
  out += "| ";
  auto cut = utf8::first_chars(line, kMaxLineChars);
  out += cut;
  if (cut.size() < line.size()) out += "... (line cut at " + std::to_string(kMaxLineChars) + " characters)";
  out += '\n';
}

}  // namespace

Result<std::string> read_file(const std::filesystem::path& dir, std::string_view path, std::uint64_t offset,
                              std::uint64_t limit) {
  auto resolved = resolve_in_activity(dir, path);
  if (!resolved) return fail(resolved.error());
  struct stat st;
  // Asked before reading so that a missing file can be answered with names of similar ones.
  if (::stat(resolved->c_str(), &st) != 0)
    return fail(std::string(path) + ": no such file" + suggest_similar_files(*resolved));
  auto text = read_text_file(*resolved);
  if (!text) return fail(std::string(path) + ": " + text.error());
  auto lines = text_lines(*text);
  if (lines.empty()) return std::string("(empty file)\n");
  const std::uint64_t first = offset == 0 ? 1 : offset;
  const std::uint64_t skipped = first - 1;
  const std::uint64_t wanted = limit == 0 ? 1 : std::min(limit, kMaxWindow);
  const std::uint64_t total = lines.size();
  const std::uint64_t last = std::min(skipped > total ? total : skipped + wanted, total);
  std::string out;
  for (std::uint64_t n = first; n <= last; ++n) append_numbered(out, n, lines[n - 1]);
  if (skipped > 0 || last < total)
    out += "(lines " + std::to_string(first) + "\xE2\x80\x93" + std::to_string(last) + " of " +
           std::to_string(total) + ")\n";
  return out;
}

Result<std::string> write_file(const std::filesystem::path& dir, std::string_view path, std::string_view content,
                               const UndoSnapshot& undo_dir, const FolderLog& log) {
  if (utf8::trim(path).empty()) return fail("path is required");
  auto resolved = resolve_writable_in_activity(dir, path);
  if (!resolved) return fail(resolved.error());
  const std::string shown(path);
  std::error_code ec;
  if (std::filesystem::is_directory(*resolved, ec)) return fail(shown + ": is a folder");
  // The return value is no use as a check, since it is also false when the folder already exists;
  // only `ec` tells of a failure.
  std::filesystem::create_directories(resolved->parent_path(), ec);
  if (ec) return fail(shown + ": " + ec.message());
  UndoRecorder undo(undo_dir, dir, log);
  // This must come before the replacement, while the old content is still on disk to be recorded.
  if (auto recorded = record_before_change(undo, shown, {{resolved->native(), shown}}); !recorded)
    return fail(recorded.error());
  if (auto written = replace_file_content(*resolved, content); !written) return fail(shown + ": " + written.error());
  return "Wrote " + relative_display_path(dir, *resolved) + " (" + std::to_string(text_lines(content).size()) +
         " lines)";
}

}  // namespace vornix::agent::tools
