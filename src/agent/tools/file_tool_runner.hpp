#pragma once
// Runs every tool call the dispatcher does not carry out itself: the file tools, the shell
// command, the copy of a linked file and the question to the student. Arguments are read
// leniently: a missing or mistyped text counts as "", a mistyped number as absent, any flag other
// than true as false.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "agent/conversation/run_context.hpp"

namespace vornix::agent::tools {

struct FileToolResult {
  bool ok = false;
  std::string text;
};

// Blocks until the tool has finished. Unknown names: "Unknown tool: {name}".
FileToolResult run_file_tool(const RunContext& context, std::string_view name, std::string_view arguments,
                             const std::filesystem::path& dir, const std::filesystem::path& runtime_root,
                             const std::filesystem::path& undo_dir);

// A JSON integer of 0 or more, or a string of digits (an optional "+", blanks around) that fits
// 64 bits; anything else is absent.
std::optional<std::uint64_t> number_argument(const nlohmann::json& arguments, std::string_view key);

// The seconds a shell command may run: absent 120, 0 gives 1, at most 600.
std::uint64_t command_timeout_seconds(std::optional<std::uint64_t> requested);

}  // namespace vornix::agent::tools
