#pragma once
// Long tool results: saved under ".vornix/tool-output/" as the tool gave them (a command's output
// already cut to its head and tail), the model and the chat see the beginning and the end.
#include <filesystem>
#include <string>
#include <string_view>

#include "agent/engine/tool_registry.hpp"
#include "platform/own_folder.hpp"

namespace vornix::agent::tools {

inline constexpr std::size_t kModelOutputChars = 16000;
inline constexpr std::size_t kChatOutputChars = 6000;
inline constexpr std::size_t kToolOutputsKept = 40;

// The tool name as it may stand in a file name: bytes other than ASCII letters, digits, "_" and
// "-" become "_".
std::string tool_file_name_part(std::string_view tool);

// `now_ms`: milliseconds since 1970 (0 before it). Never fails; file problems only change the note.
// What is set aside in place of the folder on the way is noted in `log`.
StoredToolOutput store_long_tool_output(const std::filesystem::path& dir, std::string_view tool,
                                        std::string_view output, std::uint64_t now_ms, const FolderLog& log = {});
StoredToolOutput store_long_tool_output(const std::filesystem::path& dir, std::string_view tool,
                                        std::string_view output, const FolderLog& log);

}  // namespace vornix::agent::tools
