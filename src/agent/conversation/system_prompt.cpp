/*
 * Builds the system prompt from separate pieces of text. assignment_section and agents_md_section
 * turn outside data into headed sections, or none when there is nothing usable; model_hint and
 * mode_text pick fixed texts. build_system_prompt joins them with blank lines in a fixed order:
 * base text, assignment, AGENTS.md, model hint, mode. No state is kept between calls, so the
 * caller passes the sections in each time.
 */
#include "agent/conversation/system_prompt.hpp"

#include <nlohmann/json.hpp>

#include "agent/shared/text_limits.hpp"
#include "base/files.hpp"
#include "base/utf8.hpp"

namespace vornix::agent {
namespace {

// Pairs a key looked up in the reply's JSON with the wording the model sees for it.
struct Labelled {
  const char* key;
  const char* label;
};

// Array order is output order, here and in kFields, whatever order the reply has its keys in.
constexpr Labelled kGroups[] = {{"project", "Project"}, {"session", "Session"}, {"activity", "This activity"}};
constexpr Labelled kFields[] = {{"title", "title"},
                                {"objectives", "objectives"},
                                {"drivingQuestion", "driving question"},
                                {"description", "description"},
                                {"guide", "guide"},
                                {"outputTitle", "expected output"},
                                {"outputDescription", "output details"}};

constexpr const char* kHintA =
    "# Working as this model\n"
    "- Finish the request completely before replying; read a file before editing it and copy old_string exactly.\n"
    "- Keep replies brief and concrete.";
constexpr const char* kHintB =
    "# Working as this model\n"
    "- Call tools only when needed and finish the work before replying; do not restate the plan after every step.\n"
    "- Read a file before editing it; copy old_string exactly.\n"
    "- Keep replies brief and concrete.";
constexpr const char* kHintC =
    "# Working as this model\n"
    "- Match the surrounding comment density: where the code has none, add none; no docstrings or notes nobody "
    "asked for.\n"
    "- Prefer edit_file with a small, exact old_string over rewriting files.\n"
    "- Keep replies brief; the work is in the files.";
constexpr const char* kHintD =
    "# Working as this model\n"
    "- Persist until the request is completely done: do not stop at partial work, do not hand back with a question "
    "unless you are truly blocked, do not ask for confirmation of a plan you can carry out.\n"
    "- Before a batch of tool calls, say in one short line what you are about to do; otherwise no preambles.\n"
    "- For changes to existing files prefer apply_patch (one patch, several files) when available, else edit_file; "
    "write_file only for new files.\n"
    "- Lead the final answer with the outcome, then what to try; keep it short.";

constexpr const char* kPlanText =
    "# Mode: Plan\n"
    "The student switched the chat to Plan: they want a plan to look at before anything changes. Change nothing — "
    "no file writes or edits, no commands (those tools are off in this mode). Read the code, search it and look at "
    "the preview as much as you need. Then reply with a plan the student can approve: what you would build or "
    "change and why, which files, the steps in order, how you would check it works, and anything you need them to "
    "decide first (ask_student for a real choice). Keep it short and concrete, in the student's language. End by "
    "telling them that switching to Build (under the chat input) and saying \"진행해\" will carry it out.";
// Sent on each Build request, not just after a switch, so it has to overrule Plan replies that may
// still stand in the conversation.
constexpr const char* kBuildText =
    "# Mode: Build\n"
    "The chat is in Build: you can change the app "
    "— write_file, edit_file and apply_patch change files, run_command runs commands. Earlier messages in this "
    "conversation may have been sent in Plan, where nothing could change; that no longer applies, whatever earlier "
    "replies said. When the student asks you to go ahead (진행해, do it, 만들어 줘…), carry out the request or the "
    "plan now with those tools — don't say you can't.";

// The trimmed result is used only for its length: trimming the end leaves the front unchanged, so
// cutting the string to that length is enough.
std::string without_trailing_space(std::string text) {
  text.resize(utf8::trim_end(text).size());
  return text;
}

}  // namespace

std::optional<std::string> assignment_section(std::string_view body) {
  auto reply = nlohmann::json::parse(body, nullptr, false);
  if (reply.is_discarded()) return std::nullopt;
  // The heading is written before anything is looked up, so valid JSON without usable fields, such
  // as {} or [], still gives a section of this one line.
  std::string text = "# The assignment (what the teacher set; the app should serve it)\n";
  if (reply.is_object()) {
    for (const auto& group : kGroups) {
      auto g = reply.find(group.key);
      if (g == reply.end() || !g->is_object()) continue;
      std::string lines;
      for (const auto& field : kFields) {
        auto f = g->find(field.key);
        // A field of another kind is skipped like a missing one; get_ref below would throw on it.
        if (f == g->end() || !f->is_string()) continue;
        auto value = utf8::trim(f->get_ref<const std::string&>());
        if (value.empty()) continue;
        // The line break goes before each line but the first, so lines stays empty exactly when no
        // field was usable, and the group then gets no heading. {"activity":{"title":" Maze
        // ","guide":""}} adds "## This activity" and "- title: Maze"; the blank guide leaves no
        // trace.
        if (!lines.empty()) lines += '\n';
        lines += std::string("- ") + field.label + ": " + truncate_chars(value, kAssignmentFieldChars);
      }
      if (!lines.empty()) text += std::string("## ") + group.label + "\n" + lines + "\n";
    }
  }
  return without_trailing_space(std::move(text));
}

std::optional<std::string> agents_md_section(const std::filesystem::path& folder) {
  auto text = read_file_bytes(folder / "AGENTS.md");
  if (!text || !utf8::is_valid(*text) || utf8::trim(*text).empty()) return std::nullopt;
  std::string body;
  // The limit counts characters, not bytes: 24000 Hangul syllables take 72000 bytes in UTF-8 and
  // still go in whole. One character more, and the first 24000 are kept with the notice after
  // them, so a cut body is slightly longer than the limit.
  if (utf8::char_count(*text) <= kAgentsMdChars) {
    body = std::move(*text);
  } else {
    body = std::string(utf8::first_chars(*text, kAgentsMdChars)) +
           "\n…(AGENTS.md continues; read_file it for the rest)";
  }
  return "# AGENTS.md (in the activity folder)\n" + without_trailing_space(std::move(body));
}

// The first match wins, so the order of the tests matters: "openai/claude-x" gets kHintD although
// it also contains "claude". A non-empty name that matches nothing gets kHintA, so only an empty
// name gives an empty hint.
std::string model_hint(std::string_view model_name) {
  if (model_name.empty()) return {};
  auto name = utf8::lower_for_ascii_match(model_name);
  auto has = [&](std::string_view part) { return name.find(part) != std::string::npos; };
  // The slash keeps "o1" from matching inside a longer word such as "pro1".
  if (name.starts_with("openai/") || has("gpt-") || has("/o1") || has("/o3") || has("/o4")) return kHintD;
  if (name.starts_with("anthropic/") || has("claude")) return kHintC;
  if (name.starts_with("google/") || has("gemini")) return kHintB;
  return kHintA;
}

std::string mode_text(bool plan) { return plan ? kPlanText : kBuildText; }

std::string build_system_prompt(std::string_view system, const std::optional<std::string>& assignment,
                                const std::optional<std::string>& agents_md, std::string_view model_name, bool plan) {
  std::string prompt(system);
  // The trim only tests for blank text; the section itself goes in as given. agents_md needs no
  // such test when it comes from agents_md_section, which turns a blank file into none.
  if (assignment && !utf8::trim(*assignment).empty()) prompt += "\n\n" + *assignment;
  if (agents_md) prompt += "\n\n" + *agents_md;
  // Without this test an empty name would add an empty hint and leave a double gap before the mode
  // text.
  if (!model_name.empty()) prompt += "\n\n" + model_hint(model_name);
  prompt += "\n\n" + mode_text(plan);
  return prompt;
}

}  // namespace vornix::agent
