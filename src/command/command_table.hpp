#pragma once
// The 44 commands the page may call: names, argument keys and kinds in decoding order, and whether
// a call runs at once on the command thread or as a task on the task pool.
#include <string_view>
#include <vector>

namespace vornix::command {

enum class ArgKind { text, optional_text, u32, u16, optional_bool, text_list, state };
enum class Runs { immediate, task };

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  // For state arguments: the name the state object is registered under (its kStateName).
  std::string_view state_name = {};
};

struct CommandSpec {
  std::string_view name;
  Runs runs;
  std::vector<ArgSpec> args;
};

const std::vector<CommandSpec>& command_table();

// Exact, case-sensitive match; null for any other name.
const CommandSpec* find_command(std::string_view name);

// The kind's name in the page contract ("text", "optional_text", "u32", "u16", "optional_bool",
// "text_list", "state").
std::string_view kind_name(ArgKind kind);

}  // namespace vornix::command
