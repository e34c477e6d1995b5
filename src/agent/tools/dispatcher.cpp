/*
 * Turns one tool call into one outcome. The guards run from cheapest to most specific and each
 * returns early, so a tool's runner sees parsed JSON and a known record. After a successful run
 * the record's own function names the TypeScript files it changed, and their diagnostics are
 * appended to the outcome's text. The registry class at the end of the namespace keeps the
 * services and forwards each request to the free functions, which hold no state of their own.
 */
#include "agent/tools/dispatcher.hpp"

#include <exception>

#include <nlohmann/json.hpp>

#include "agent/conversation/run_guards.hpp"
#include "agent/shared/activity_paths.hpp"
#include "agent/shared/json_text.hpp"
#include "agent/tools/catalogue.hpp"
#include "agent/tools/command_tools.hpp"
#include "agent/tools/output_store.hpp"
#include "agent/tools/tool_records.hpp"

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

// The JSON reader's description without its exception tag ("[json.exception.parse_error.101] ").
std::string parse_error_text(std::string_view arguments) {
  // Parses a second time, now with exceptions on, because the quiet parse in run_tool_call reports
  // that it failed but not why. It is called after that failure, so the final return is only a
  // fallback.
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

// Adds to the text only and leaves ok as it is: the edit itself succeeded even when the file now
// has type errors.
void append_type_errors(ToolOutcome& outcome, const ToolInput& in, const std::vector<std::string>& changed) {
  if (changed.empty() || outcome.attachment) return;
  const Settings& program = *in.context.app.settings;
  if (program.no_edit_type_errors) return;
  std::vector<std::filesystem::path> files;
  for (const auto& path : changed) {
    // A path that does not resolve inside the activity folder is dropped, and the remaining ones
    // are still checked.
    if (auto resolved = resolve_in_activity(in.settings.activity_dir, path)) files.push_back(std::move(*resolved));
  }
  if (files.empty()) return;
  std::optional<std::string> report;
  // Diagnostics are an extra on top of a finished change, so a failure here leaves the outcome as
  // the tool wrote it.
  try {
    report = tsserver_diagnostics(in.services.tsserver_diagnostics, in.settings.activity_dir, in.settings.runtime_root,
                                  files, program);
  } catch (const std::exception&) {
    return;
  }
  if (report && !report->empty()) outcome.text += kTypeErrors + *report;
}

class FileToolRegistry : public ToolRegistry {
 public:
  explicit FileToolRegistry(ToolServices services) : services_(std::move(services)) {}
  // The tools:: prefix is needed in these forwarders: the member of the same name hides the free
  // function, and without the prefix this one would call itself without end.
  json build_tool_list(bool pictures, bool plan) const override { return tools::build_tool_list(pictures, plan); }
  ToolOutcome run_tool_call(const ToolCall& call, const RunContext& context, std::uint64_t repeat,
                            const RunSettings& settings) const override {
    return tools::run_tool_call(context, call, repeat, settings, services_);
  }
  // A name without a record counts as not parallel safe.
  bool parallel_safe(std::string_view name) const override {
    const ToolRecord* record = find_tool_record(name);
    return record && record->parallel_safe;
  }
  StoredToolOutput store_long_tool_output(const std::filesystem::path& dir, std::string_view tool,
                                          std::string_view text, const RunContext& context) const override {
    return tools::store_long_tool_output(dir, tool, text, context.app.log);
  }
  std::optional<TypeCheckReport> type_check_project(const std::filesystem::path& dir,
                                                    const std::filesystem::path& runtime_root,
                                                    const RunContext& context) const override {
    return tools::type_check_project(context, dir, runtime_root);
  }

 private:
  ToolServices services_;
};

}  // namespace

// The doubled braces around "url" make an object; a single pair would become a two-element array
// in nlohmann's initializer rules.
json preview_attachment_message(const std::string& note, const std::string& picture_url) {
  return json{{"role", "user"},
              {"content", json::array({json{{"type", "text"}, {"text", note}},
                                       json{{"type", "image_url"}, {"image_url", {{"url", picture_url}}}}})}};
}

ToolOutcome run_tool_call(const RunContext& context, const ToolCall& call, std::uint64_t repeat,
                          const RunSettings& settings, const ToolServices& services) {
  // The second identical call in a row still runs; from the third on it is refused before its
  // arguments are even looked at.
  if (repeat >= 3)
    return {"This exact call has now been made " + std::to_string(repeat) +
                " times in a row. Do not repeat it: change your approach, read the error again, or ask the student "
                "with ask_student.",
            false, std::nullopt};
  // Nesting that deep is no tool's argument, and reading it would cost minutes and gigabytes:
  // it is refused before the parser sees it.
  const bool shallow = json_depth_within(call.arguments);
  // With exceptions off a syntax error gives a discarded value, and arguments nested too deep are
  // given the same value by hand, so one branch answers both.
  json args = shallow ? json::parse(call.arguments, nullptr, false) : json(json::value_t::discarded);
  if (args.is_discarded()) {
    // Tested before the syntax message, since a call cut off midway needs smaller pieces, not
    // corrected JSON. A call whose arguments still parse goes on even when this flag is set.
    if (settings.cut_by_length) return {kCutOff, false, std::nullopt};
    std::string why = shallow ? parse_error_text(call.arguments)
                              : "nested deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    return {"The arguments of this call are not valid JSON (" + why +
                "), so nothing was done. Call the tool again with valid JSON arguments.",
            false, std::nullopt};
  }
  const ToolRecord* tool = find_tool_record(call.name);
  if (settings.plan && tool && tool->writes) return {kPlanMode, false, std::nullopt};
  if (!tool) return {"Unknown tool: " + call.name, false, std::nullopt};
  const ToolInput input{context, args, settings, services};
  ToolOutcome outcome;
  try {
    outcome = tool->run(input);
  } catch (const std::exception& e) {
    return {std::string("tool crashed: ") + e.what(), false, std::nullopt};
  } catch (...) {
    return {"tool crashed: unknown failure", false, std::nullopt};
  }
  // The TypeScript files a successful call changed: their errors follow its result, and the run
  // checks the whole project before it ends.
  const std::vector<std::string> changed =
      outcome.ok && tool->changed_paths ? tool->changed_paths(args) : std::vector<std::string>{};
  // Set before the diagnostics and independent of them, so the flag is right even when they are
  // switched off or fail. A failed call has an empty list and therefore gets false.
  outcome.changed_typescript = !changed.empty();
  append_type_errors(outcome, input, changed);
  return outcome;
}

std::shared_ptr<ToolRegistry> file_tool_registry(ToolServices services) {
  return std::make_shared<FileToolRegistry>(std::move(services));
}

}  // namespace vornix::agent::tools
