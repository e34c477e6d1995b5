#include "agent/tools/output_store.hpp"

#include <chrono>

#include "agent/conversation/undo.hpp"
#include "agent/shared/activity_paths.hpp"
#include "agent/shared/text_limits.hpp"
#include "agent/tools/file_text.hpp"
#include "agent/tools/shell_command.hpp"
#include "base/utf8.hpp"
#include "platform/own_folder.hpp"

namespace vornix::agent::tools {
namespace {
constexpr std::string_view kToolOutputFolder = ".vornix/tool-output";
}  // namespace

std::string tool_file_name_part(std::string_view tool) {
  std::string out(tool);
  for (char& c : out) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!keep) c = '_';
  }
  return out;
}

StoredToolOutput store_long_tool_output(const std::filesystem::path& dir, std::string_view tool,
                                        std::string_view output, std::uint64_t now_ms, const FolderLog& log) {
  const std::size_t n = utf8::char_count(output);
  if (n <= kModelOutputChars) return {std::string(output), truncate_chars(output, kChatOutputChars)};
  // Made and opened without following a link: a link there is set aside, never written or pruned through.
  const auto folder = own_folder(dir, kToolOutputFolder, true, log);
  std::optional<std::filesystem::path> saved;
  if (folder) {
    // The model's tool name goes into a file name: nothing in it may leave the folder.
    auto file = *folder / (std::to_string(now_ms) + "-" + tool_file_name_part(tool) + ".txt");
    if (replace_file_content(file, output)) saved = file;
  }
  prune_undo_snapshots(dir, kToolOutputFolder, kToolOutputsKept, log);
  std::string note = "\n[" + std::to_string(n) + " characters in all; this is the beginning and the end";
  if (saved) {
    // A command's output reaches this point already cut to its head and tail: the file holds
    // what was kept, and the note must not promise more.
    const std::string held =
        tool == "run_command" ? "The command's output as kept (its first and last " + std::to_string(kKeptOutputBytes) +
                                    " bytes at most, the bytes between counted where they were left out) is in "
                              : "The whole output is in ";
    note += ". " + held + relative_display_path(dir, *saved) + " \xE2\x80\x94 read_file it (offset/limit) for the rest";
  }
  note += "]";
  return {truncate_chars(output, kModelOutputChars) + note, truncate_chars(output, kChatOutputChars) + note};
}

StoredToolOutput store_long_tool_output(const std::filesystem::path& dir, std::string_view tool,
                                        std::string_view output, const FolderLog& log) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  return store_long_tool_output(dir, tool, output, ms < 0 ? 0 : static_cast<std::uint64_t>(ms), log);
}

}  // namespace vornix::agent::tools
