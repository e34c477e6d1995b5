#include "agent/tools/file_tool_runner.hpp"

#include <charconv>

#include <nlohmann/json.hpp>

#include "agent/conversation/agent_events.hpp"
#include "agent/conversation/agent_state.hpp"
#include "agent/conversation/run_guards.hpp"
#include "agent/tools/apply_patch.hpp"
#include "agent/tools/command_tools.hpp"
#include "agent/tools/edit_file.hpp"
#include "agent/tools/linked_file_tools.hpp"
#include "agent/tools/list_search.hpp"
#include "agent/tools/read_write.hpp"
#include "agent/tools/shell_command.hpp"
#include "base/utf8.hpp"

namespace vornix::agent::tools {
namespace {

using nlohmann::json;

const json* find_arg(const json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

std::string text_arg(const json& args, std::string_view key, std::string_view fallback = "") {
  const json* v = find_arg(args, key);
  return v && v->is_string() ? v->get<std::string>() : std::string(fallback);
}

std::optional<std::string> optional_text_arg(const json& args, std::string_view key) {
  const json* v = find_arg(args, key);
  if (v && v->is_string()) return v->get<std::string>();
  return std::nullopt;
}

bool flag_arg(const json& args, std::string_view key) {
  const json* v = find_arg(args, key);
  return v && v->is_boolean() && v->get<bool>();
}

FileToolResult from(Result<std::string> r) {
  if (r) return {true, std::move(*r)};
  return {false, std::move(r.error())};
}

FileToolResult ask_student(const RunContext& context, const json& args) {
  std::string question = text_arg(args, "question");
  if (utf8::trim(question).empty()) return {false, "question is required"};
  const json* options = find_arg(args, "options");
  json payload{{"kind", "question"},
               {"question", question},
               {"options", options && options->is_array() ? *options : json::array()},
               {"multiple", flag_arg(args, "multiple")}};
  emit_run_event(context, std::move(payload));
  return {true,
          "The question is shown to the student. Their answer comes as their next message \xE2\x80\x94 end your turn "
          "now, without more tool calls."};
}

FileToolResult run_command(const RunContext& context, const json& args, const std::filesystem::path& dir,
                           const std::filesystem::path& runtime_root) {
  const auto app = context.app;
  const std::uint32_t run = context.run_id;
  CancelCheck is_cancelled = [app, run] { return agent_run_cancelled(app, run); };
  ChildPidHook on_child_pid = [app, run](std::optional<pid_t> pid) {
    auto agent = app.state<AgentState>();
    if (!agent) return;
    (void)agent->children.write([&](auto& children) {
      if (pid) {
        children[run] = static_cast<std::uint32_t>(*pid);
      } else {
        children.erase(run);
      }
    });
  };
  auto result = run_shell_command(*context.app.settings, text_arg(args, "command"), command_timeout_seconds(number_argument(args, "timeout_seconds")),
                                  dir, runtime_root, is_cancelled, on_child_pid);
  return {result.ok, std::move(result.text)};
}

}  // namespace

std::optional<std::uint64_t> number_argument(const json& arguments, std::string_view key) {
  const json* v = find_arg(arguments, key);
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    auto n = v->get<std::int64_t>();
    return n < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(n));
  }
  if (!v->is_string()) return std::nullopt;
  std::string_view s = utf8::trim(v->get_ref<const std::string&>());
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t out = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return out;
}

std::uint64_t command_timeout_seconds(std::optional<std::uint64_t> requested) {
  if (!requested) return 120;
  if (*requested == 0) return 1;
  return std::min<std::uint64_t>(*requested, 600);
}

FileToolResult run_file_tool(const RunContext& context, std::string_view name, std::string_view arguments,
                             const std::filesystem::path& dir, const std::filesystem::path& runtime_root,
                             const std::filesystem::path& undo_dir) {
  json args = json::parse(arguments, nullptr, false);
  if (args.is_discarded()) args = json::object();
  if (name == "read_file")
    return from(read_file(dir, text_arg(args, "path"), number_argument(args, "offset").value_or(1),
                          number_argument(args, "limit").value_or(400)));
  if (name == "edit_file")
    return from(edit_file(dir, undo_dir, text_arg(args, "path"), text_arg(args, "old_string"),
                          text_arg(args, "new_string"), flag_arg(args, "replace_all")));
  if (name == "write_file") return from(write_file(dir, text_arg(args, "path"), text_arg(args, "content"), undo_dir));
  if (name == "list_files") return from(list_files(dir, text_arg(args, "path", ".")));
  if (name == "run_command") return run_command(context, args, dir, runtime_root);
  if (name == "apply_patch") return from(apply_patch(dir, undo_dir, text_arg(args, "patch")));
  if (name == "ask_student") return ask_student(context, args);
  if (name == "search_files")
    return from(search_files(dir, text_arg(args, "pattern"), text_arg(args, "path", "."),
                             optional_text_arg(args, "glob")));
  if (name == "copy_linked_file")
    return from(run_copy_linked_file(
        dir, text_arg(args, "name"), text_arg(args, "to"), optional_text_arg(args, "sheet"), undo_dir,
        [app = context.app, run = context.run_id] { return agent_run_cancelled(app, run); }));
  return {false, "Unknown tool: " + std::string(name)};
}

}  // namespace vornix::agent::tools
