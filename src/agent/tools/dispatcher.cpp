#include "agent/tools/dispatcher.hpp"

#include <exception>

#include <nlohmann/json.hpp>

#include "agent/conversation/run_guards.hpp"
#include "agent/shared/activity_paths.hpp"
#include "agent/shared/json_text.hpp"
#include "agent/tools/catalogue.hpp"
#include "agent/tools/command_tools.hpp"
#include "agent/tools/file_tool_runner.hpp"
#include "agent/tools/linked_file_tools.hpp"
#include "agent/tools/output_store.hpp"
#include "agent/tools/tsserver_diagnostics.hpp"
#include "base/utf8.hpp"

namespace vornix::agent::tools {
namespace {

using nlohmann::json;

constexpr const char* kCutOff =
    "Your reply hit the output length limit while writing this call, so its arguments were cut off and nothing was "
    "done. Do the work in smaller pieces: write a large file as a first part with write_file and add the rest with "
    "edit_file, or split it into several files.";
constexpr const char* kPlanMode =
    "Plan mode: nothing may change \xE2\x80\x94 no file writes or edits, no commands. Read and look only, then reply "
    "with your plan; the student switches to Build to carry it out.";
constexpr const char* kTypeErrors =
    "\n\nTypeScript reports errors in what you just changed. Fix the mistakes now; an import of a file you are about "
    "to write clears once you write it:\n";

bool changes_things(std::string_view name) {
  return name == "run_command" || name == "write_file" || name == "edit_file" || name == "apply_patch" ||
         name == "copy_linked_file";
}

// The JSON reader's description without its exception tag ("[json.exception.parse_error.101] ").
std::string parse_error_text(std::string_view arguments) {
  try {
    auto parsed = json::parse(arguments);
    (void)parsed;
  } catch (const json::exception& e) {
    std::string_view what = e.what();
    if (auto close = what.find("] "); what.starts_with("[json.exception") && close != std::string_view::npos)
      what.remove_prefix(close + 2);
    return std::string(what);
  }
  return "unknown error";
}

ToolOutcome dispatch(const RunContext& context, const ToolCall& call, const json& args, const RunSettings& settings) {
  const std::string& name = call.name;
  if (name == "fetch_url") return fetch_url_tool(optional_string_arg(call.arguments, "url").value_or(""), settings);
  if (name == "project_outputs") {
    auto id = optional_string_arg(call.arguments, "activity_id");
    if (id && utf8::trim(*id).empty()) id.reset();
    return project_outputs_tool(id, context, settings);
  }
  if (name == "linked_files") {
    auto reply = run_linked_files(settings.activity_dir, args.dump(), settings.send_images,
                                  [app = context.app, run = context.run_id] { return agent_run_cancelled(app, run); });
    using Form = LinkedFilesReply::Form;
    if (reply.form == Form::picture)
      return {reply.text, true, preview_attachment_message("[Vornix] " + reply.text, reply.data_url)};
    return {reply.text, reply.form == Form::ok, std::nullopt};
  }
  if (name == "preview_page") return preview_page_tool(optional_string_arg(call.arguments, "path"), context, settings);
  if (name == "preview_screenshot") {
    if (!settings.send_images)
      return {"This model takes no images; use preview_page for the page's text instead.", false, std::nullopt};
    return preview_screenshot_tool(optional_string_arg(call.arguments, "path"), context, settings);
  }
  auto result = run_file_tool(context, name, call.arguments, settings.activity_dir, settings.runtime_root,
                              settings.snapshot_dir);
  return {std::move(result.text), result.ok, std::nullopt};
}

void append_type_errors(ToolOutcome& outcome, const RunContext& context, const ToolCall& call,
                        const RunSettings& settings) {
  if (!outcome.ok || outcome.attachment) return;
  const Settings& program = *context.app.settings;
  if (program.no_edit_type_errors) return;
  std::vector<std::filesystem::path> files;
  for (const auto& path : changed_paths_of_call(call.name, call.arguments)) {
    if (auto resolved = resolve_in_activity(settings.activity_dir, path)) files.push_back(std::move(*resolved));
  }
  if (files.empty()) return;
  std::optional<std::string> report;
  try {
    report = tsserver_diagnostics(settings.activity_dir, settings.runtime_root, files, program);
  } catch (const std::exception&) {
    return;
  }
  if (report && !report->empty()) outcome.text += kTypeErrors + *report;
}

class FileToolRegistry : public ToolRegistry {
 public:
  json build_tool_list(bool pictures, bool plan) const override { return tools::build_tool_list(pictures, plan); }
  ToolOutcome run_tool_call(const ToolCall& call, const RunContext& context, std::uint64_t repeat,
                            const RunSettings& settings) const override {
    return tools::run_tool_call(context, call, repeat, settings);
  }
  std::vector<std::string> changed_paths_of_call(std::string_view name, std::string_view arguments) const override {
    return tools::changed_paths_of_call(name, arguments);
  }
  StoredToolOutput store_long_tool_output(const std::filesystem::path& dir, std::string_view tool,
                                          std::string_view text) const override {
    return tools::store_long_tool_output(dir, tool, text);
  }
  std::optional<TypeCheckReport> type_check_project(const std::filesystem::path& dir,
                                                    const std::filesystem::path& runtime_root,
                                                    const RunContext& context) const override {
    return tools::type_check_project(context, dir, runtime_root);
  }
};

}  // namespace

json preview_attachment_message(const std::string& note, const std::string& picture_url) {
  return json{{"role", "user"},
              {"content", json::array({json{{"type", "text"}, {"text", note}},
                                       json{{"type", "image_url"}, {"image_url", {{"url", picture_url}}}}})}};
}

std::optional<std::string> optional_string_arg(std::string_view arguments, std::string_view key) {
  auto parsed = json::parse(arguments, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  auto it = parsed.find(key);
  if (it == parsed.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

ToolOutcome run_tool_call(const RunContext& context, const ToolCall& call, std::uint64_t repeat,
                          const RunSettings& settings) {
  if (repeat >= 3)
    return {"This exact call has now been made " + std::to_string(repeat) +
                " times in a row. Do not repeat it: change your approach, read the error again, or ask the student "
                "with ask_student.",
            false, std::nullopt};
  // Nesting that deep is no tool's argument, and reading it would cost minutes and gigabytes:
  // it is refused before the parser sees it.
  const bool shallow = json_depth_within(call.arguments);
  json args = shallow ? json::parse(call.arguments, nullptr, false) : json(json::value_t::discarded);
  if (args.is_discarded()) {
    if (settings.cut_by_length) return {kCutOff, false, std::nullopt};
    std::string why = shallow ? parse_error_text(call.arguments)
                              : "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return {"The arguments of this call are not valid JSON (" + why +
                "), so nothing was done. Call the tool again with valid JSON arguments.",
            false, std::nullopt};
  }
  if (settings.plan && changes_things(call.name)) return {kPlanMode, false, std::nullopt};
  ToolOutcome outcome;
  try {
    outcome = dispatch(context, call, args, settings);
  } catch (const std::exception& e) {
    return {std::string("tool crashed: ") + e.what(), false, std::nullopt};
  } catch (...) {
    return {"tool crashed: unknown failure", false, std::nullopt};
  }
  append_type_errors(outcome, context, call, settings);
  return outcome;
}

std::shared_ptr<ToolRegistry> file_tool_registry() { return std::make_shared<FileToolRegistry>(); }

}  // namespace vornix::agent::tools
