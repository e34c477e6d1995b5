/*
 * Builds the JSON definitions that tell the model which tools it can call and with which
 * arguments, and picks out the TypeScript paths that a file-changing call names. Each builder puts
 * its texts and argument schema through the shared `tool` helper, so the outer shape is the same
 * for all of them. The lists come from walking `tool_records()` and calling each record's
 * `definition`; flags on the record, not the JSON, decide what is left out in plan mode or without
 * images. The functions here keep no state between calls, so they can be called in any order.
 */
#include "agent/tools/catalogue.hpp"

#include <nlohmann/json.hpp>

#include "agent/tools/file_text.hpp"
#include "agent/tools/tool_arguments.hpp"
#include "agent/tools/tool_records.hpp"
#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace vornix::agent::tools {
namespace {

using nlohmann::json;

json text_arg(const char* description) { return json{{"type", "string"}, {"description", description}}; }
// An argument with a type and no description, for arguments that the tool's own description
// already explains.
json bare(const char* type) { return json{{"type", type}}; }

// `properties` maps each argument name to its schema. `required` has three cases: a filled array
// names the arguments the model must give, an empty array is written out as "required": [], and a
// null pointer leaves the key out altogether. The pointer is only read during the call, so passing
// the address of a local is fine.
json tool(const char* name, const char* description, json properties, const json* required) {
  json parameters{{"type", "object"}, {"properties", std::move(properties)}};
  if (required) parameters["required"] = *required;
  return json{{"type", "function"},
              {"function", {{"name", name}, {"description", description}, {"parameters", std::move(parameters)}}}};
}

const char* const kPathText = "Path relative to the activity folder.";

// The model learns the patch format only from this text, so it has to stay in step with what
// `parse_patch` accepts. In the example the first character of a hunk line is its sign: "
// <h1>Old</h1>" is a context line whose text starts with two spaces. The literal is split before
// "3 context" because a hex escape takes in every hex digit after it, and "\x93" would otherwise
// swallow the 3.
constexpr const char* kApplyPatchDescription =
    "Change one or more files with a patch in this exact format:\n"
    "*** Begin Patch\n"
    "*** Update File: src/pages/Home.tsx\n"
    "@@ export default function Home() {\n"
    "   <h1>Old</h1>\n"
    "-  <p>remove this</p>\n"
    "+  <p>add this</p>\n"
    "*** Add File: src/pages/Scores.tsx\n"
    "+export default function Scores() {\n"
    "+  return <main>\xE2\x80\xA6</main>;\n"
    "+}\n"
    "*** Delete File: src/old.ts\n"
    "*** End Patch\n"
    "In an Update File section each hunk starts with @@ (optionally followed by a line of the file to anchor at), "
    "then lines prefixed with a space (unchanged context), - (removed) or + (added); give 2\xE2\x80\x93" "3 context "
    "lines around each change. *** Move to: new/path right after Update File renames the file. All of the patch "
    "applies or none of it.";

}  // namespace

json run_command_definition() {
  // A braced list of plain strings becomes a JSON array, here ["command"], even with a single
  // element. Lists made of pairs whose first part is a string, as in the properties below, become
  // objects instead.
  json req = {"command"};
  // The 120 and 600 seconds are only words in a description: the schema has no default or maximum
  // field, so changing them here changes what the model is told and nothing else.
  return tool(
      "run_command",
      "Run a POSIX shell command in the activity folder (busybox sh on Windows, /bin/sh on macOS) and return its "
      "output and exit code. Use it to install npm packages, check your work (npm run build, curl the dev server, "
      "tail .vornix/dev.log) and look around. Quote paths with spaces. It must not wait for input, and must end: "
      "never start servers or watchers \xE2\x80\x94 Vornix already runs the app's dev server. Long output is saved "
      "whole under .vornix/tool-output/ and you see its beginning and end. Prefer the file tools over "
      "cat/grep/find.",
      {{"command", text_arg("The shell command.")},
       {"timeout_seconds", {{"type", "integer"}, {"description", "Default 120, at most 600."}}}},
      &req);
}

json read_file_definition() {
  const json path = text_arg(kPathText);
  json req = {"path"};
  // The line prefix quoted here is what the model is told to strip, and the description of
  // `edit_file` relies on the same prefix. A change to the numbering has to reach both texts.
  return tool(
      "read_file",
      "Read a text file. Each line is prefixed by its number as `   12| ` \xE2\x80\x94 the prefix is not part of "
      "the file; never include it in edit_file strings. Prefer one larger read over many small ones; use "
      "search_files to find things in large files. read_file, list_files and search_files calls made in the same "
      "reply run at the same time: read every file you need in one reply, not one per step.",
      {{"path", path},
       {"offset", {{"type", "integer"}, {"description", "First line to read (1-based). Default 1."}}},
       {"limit", {{"type", "integer"}, {"description", "Number of lines. Default 400, at most 2000."}}}},
      &req);
}

json write_file_definition() {
  const json path = text_arg(kPathText);
  json req = {"path", "content"};
  return tool("write_file",
              "Create a file, or overwrite one, with the given content (folders are created). For a "
              "partial change to an existing file use edit_file instead.",
              {{"path", path}, {"content", bare("string")}}, &req);
}

json edit_file_definition() {
  const json path = text_arg(kPathText);
  // `replace_all` is not listed, so a call may leave it out; the description presents a single
  // exact match as the normal case.
  json req = {"path", "old_string", "new_string"};
  return tool(
      "edit_file",
      "Edit a file by finding old_string and replacing it with new_string. Copy old_string from read_file output "
      "without the line-number prefix and keep its indentation (whitespace at line ends and typographic quotes are "
      "forgiven, nothing else). old_string must match exactly one place \xE2\x80\x94 add surrounding lines to pin "
      "it down \xE2\x80\x94 unless replace_all is true, which replaces every occurrence (e.g. a rename). The result "
      "shows the change.",
      {{"path", path},
       {"old_string", bare("string")},
       {"new_string", bare("string")},
       {"replace_all", bare("boolean")}},
      &req);
}

json list_files_definition() {
  const json path = text_arg(kPathText);
  // An explicit empty array, because `tool` takes a pointer: the schema then says "required": []
  // and `path` is optional.
  const json none = json::array();
  return tool("list_files", "List files and folders recursively (skips .venv, node_modules, .git, build output).",
              {{"path", path}}, &none);
}

json search_files_definition() {
  const json path = text_arg(kPathText);
  json req = {"pattern"};
  return tool("search_files", "Search file contents with a regular expression; returns path:line: text matches.",
              {{"pattern", text_arg("A regular expression (RE2 syntax).")},
               {"path", path},
               {"glob", text_arg("Only files whose name matches, e.g. *.py")}},
              &req);
}

json apply_patch_definition() {
  json req = {"patch"};
  return tool("apply_patch", kApplyPatchDescription,
              {{"patch", text_arg("The whole patch, *** Begin Patch to *** End Patch.")}}, &req);
}

json fetch_url_definition() {
  json req = {"url"};
  return tool("fetch_url",
              "Fetch a web page (http/https) and return its text \xE2\x80\x94 documentation for a library "
              "or API you are about to use, rather than guessing its API. HTML is reduced to text; 2 MB at "
              "most.",
              {{"url", bare("string")}}, &req);
}

json preview_page_definition() {
  const json none = json::array();
  return tool(
      "preview_page",
      "What the student's preview shows right now: the page's route, title and visible text (the dev server's page "
      "reports itself every 1.5 s). With `path`, the preview goes to that page of the app first. Use it after a UI "
      "change to see the result as the student does, and when a request is about something on screen.",
      {{"path", text_arg("A route of the app to show first, e.g. /scores (optional).")}}, &none);
}

json preview_screenshot_definition() {
  const json none = json::array();
  return tool("preview_screenshot",
              "A picture of the student's preview as an image (JPEG), for layout and visual checks; with "
              "`path` the preview goes to that page first. Costlier than preview_page \xE2\x80\x94 use it "
              "when the look matters, not for text.",
              {{"path", text_arg("A route of the app to show first (optional).")}}, &none);
}

// The null pointer leaves "required" out of the schema. `activity_id` is optional because its
// absence has a meaning of its own: it asks for the list.
json project_outputs_definition() {
  return tool(
      "project_outputs",
      "Read the team's own work from this project's other activities on the platform \xE2\x80\x94 brainstorm notes, "
      "documents (problem definitions, PRDs, personas, plans) and screen designs. They are NOT files in this folder: "
      "read them here whenever the student refers to them (브레인스토밍, 문제 정의서, 기획서, 화면 설계\xE2\x80\xA6) or "
      "attaches them with 가져오기, and build from what they say. Without activity_id: the list (title, type, "
      "session, when saved, a preview). With activity_id: that activity's content as text.",
      {{"activity_id", text_arg("An activity_id from the list. Leave it out to get the list.")}}, nullptr);
}

// As with `project_outputs`, one tool serves two steps: a call without `name` lists the files, and
// a call with it reads one. That is why no argument is required, not even `name`.
json linked_files_definition() {
  return tool(
      "linked_files",
      "Read the files the student linked from their computer with 가져오기 (📎 연결한 파일): documents (Word, 한글 "
      ".hwp/.hwpx, PDF, PowerPoint), spreadsheets and CSV, images, text. They are NOT in this folder \xE2\x80\x94 "
      "read them here, never search the folder for them. Without name: the list. With name: a document as its text, "
      "a spreadsheet's sheet as CSV (the list of sheets comes with it), a text file as it is \xE2\x80\x94 with line "
      "numbers, offset/limit to go through a long one \xE2\x80\x94 or an image as a picture. Take from them what the "
      "student asks for (questions, content, data, a look) and build it into the app. When the app needs the file "
      "itself, or its data in bulk, copy it in with copy_linked_file instead of re-typing it.",
      {{"name", text_arg("A file's name from the list. Leave it out to get the list.")},
       {"sheet", text_arg("A spreadsheet's sheet to read (default: the first).")},
       {"offset", {{"type", "integer"}, {"description", "First line to read (1-based). Default 1."}}},
       {"limit",
        {{"type", "integer"},
         {"description", "Number of lines. Default 400 for a document, 100 for data; at most 2000."}}}},
      nullptr);
}

json copy_linked_file_definition() {
  json req = {"name", "to"};
  return tool(
      "copy_linked_file",
      "Copy a linked file into this folder when the app needs it: a CSV or Excel sheet for the database, an image "
      "or a PDF the app shows. `to` is the path in the folder (ending in / keeps the file's name). Converted by the "
      "extension of `to`: a spreadsheet's sheet to .csv or .json; a CSV to .json \xE2\x80\x94 an array of objects "
      "keyed by its header row, for `import rows from \"../data/x.json\"` in server code (bundled, so the deployed "
      "app has it too); a document to .txt or .md (its text). Text comes in as UTF-8 (Korean CSVs saved by Excel "
      "are converted). Anything else is copied as it is, at most 50 MB. Copy only what the app uses.",
      {{"name", text_arg("The file's name from linked_files.")},
       {"to", text_arg("Path in this folder, e.g. data/students.json or src/assets/.")},
       {"sheet", text_arg("For a spreadsheet: the sheet (default: the first).")}},
      &req);
}

json ask_student_definition() {
  json req = {"question"};
  // Required inside each option, not in the call: an option needs a label and may lack a
  // description. The call itself needs only `question`, so an open question without options is
  // valid.
  json item_req = {"label"};
  json items{{"type", "object"},
             {"required", item_req},
             {"properties",
              {{"label", text_arg("1\xE2\x80\x93" "5 words")},
               {"description", text_arg("What choosing it means (one short sentence)")}}}};
  // The break between the dash and the "4" has to stay when this text is rewrapped: joined, the
  // digit would become part of the hex escape before it.
  return tool(
      "ask_student",
      "Ask the student a question and wait for the answer: when the request is ambiguous, when a choice matters "
      "(what to build, how it should look, which data to keep), or before anything hard to undo. Offer 2\xE2\x80\x93"
      "4 short options when there are clear choices (put the one you recommend first, with \"(추천)\"); the student "
      "can always type their own answer. This ends your turn: the answer arrives as their next message. Don't ask "
      "about details you can decide yourself.",
      {{"question", text_arg("The complete question, in the student's language.")},
       {"options", {{"type", "array"}, {"items", std::move(items)}}},
       {"multiple", {{"type", "boolean"}, {"description", "The student may pick several options."}}}},
      &req);
}

// Every tool, unfiltered and in the order of the records; `build_tool_list` is the variant that
// leaves some out.
json tool_definitions() {
  json list = json::array();
  for (const auto& record : tool_records()) list.push_back(record.definition());
  return list;
}

// True means the definition stays in the list. Only a name whose record has `writes` set is turned
// down; a definition without a function object or a string name, and a name that has no record,
// are kept.
bool plan_mode_tool_filter(const json& definition) {
  // `find` gives `end()` on a value that is not an object, so a null or an array passes through
  // here without throwing.
  auto fn = definition.find("function");
  if (fn == definition.end() || !fn->is_object()) return true;
  auto name = fn->find("name");
  if (name == fn->end() || !name->is_string()) return true;
  // `get_ref` throws when the value is not a string, so the check above must come first.
  const ToolRecord* record = find_tool_record(name->get_ref<const std::string&>());
  return !(record && record->writes);
}

// The two filters are independent, and a record has to pass both. `plan` drops the tools that
// write, by the same flag `plan_mode_tool_filter` reads; `images` set to false drops those that
// need pictures. A definition is built only for a record that is kept.
json build_tool_list(bool images, bool plan) {
  json out = json::array();
  for (const auto& record : tool_records()) {
    if (plan && record.writes) continue;
    if (!images && record.needs_pictures) continue;
    out.push_back(record.definition());
  }
  return out;
}

// Ignores letter case and trailing white space: "src/App.TSX " counts, "src/app.js" does not.
bool is_typescript_path(std::string_view path) {
  const std::string low = ascii_lower(utf8::trim_end(path));
  auto ends = [&](std::string_view suffix) {
    // The length test comes first because the subtraction is unsigned: for "a" and ".tsx", 1 - 4
    // would wrap to a huge position and `substr` would throw.
    return low.size() >= suffix.size() && std::string_view(low).substr(low.size() - suffix.size()) == suffix;
  };
  // Each extension needs its own test, since the dot is part of the suffix: "x.mts" does not end
  // in ".ts". Declaration files such as "x.d.ts" do.
  return ends(".ts") || ends(".tsx") || ends(".mts") || ends(".cts");
}

// For calls that name one file in `path`. The result has one entry or none, and the path goes out
// as the call gave it, untrimmed.
std::vector<std::string> changed_paths_of_path(const json& args) {
  std::string path = text_argument(args, "path");
  if (!is_typescript_path(path)) return {};
  return {std::move(path)};
}

std::vector<std::string> changed_paths_of_patch(const json& args) {
  std::vector<std::string> out;
  const std::string patch = text_argument(args, "patch");
  for (auto line : text_lines(patch)) {
    std::string_view rest;
    for (std::string_view header : {"*** Update File:", "*** Add File:", "*** Move to:"}) {
      // Compared from the very start of the line, so file content that looks like a header is not
      // taken for one: inside a section it carries a '+', '-' or space in front. A line shorter
      // than the header simply compares unequal.
      if (line.substr(0, header.size()) == header) {
        rest = line.substr(header.size());
        break;
      }
      rest = {};
    }
    // A null pointer means that no header matched. A header with nothing after it gives an empty
    // view that is not null; it goes on and is dropped by the extension test.
    if (rest.data() == nullptr) continue;
    auto candidate = utf8::trim(rest);
    if (is_typescript_path(candidate)) out.emplace_back(candidate);
  }
  return out;
}

}  // namespace vornix::agent::tools
