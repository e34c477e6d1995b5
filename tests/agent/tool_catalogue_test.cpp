// The tool list of a request against the hand-written catalogue, and which TypeScript files a
// call changed.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/tools/catalogue.hpp"
#include "agent/tools/tool_records.hpp"
#include "support/build_tree.hpp"

namespace vornix::agent::tools {
namespace {

using nlohmann::json;

// The TypeScript paths a call names, from its tool's record and its JSON text (none when the text
// is no JSON).
std::vector<std::string> changed_paths_of_call(std::string_view name, std::string_view arguments) {
  const ToolRecord* record = find_tool_record(name);
  // An unknown name and a tool whose record has no changed_paths both give an empty list, so a
  // caller can't tell them apart.
  if (!record || !record->changed_paths) return {};
  // With exceptions off, broken JSON becomes a discarded value, so changed_paths has to cope with
  // one, as the a.ts row with its missing brace shows.
  return record->changed_paths(json::parse(arguments, nullptr, false));
}

// Picks the golden entries in the order of names, not of the fixture. A name the fixture lacks is
// dropped without an error. Each fixture entry must hold function and name, because the const
// lookup does not create missing keys.
json golden_with(const std::vector<std::string>& names) {
  std::ifstream in(test::source_tree() / "tests/agent/fixtures/tool_catalogue.json");
  json all = json::parse(in);
  json out = json::array();
  for (const auto& name : names)
    for (const auto& entry : all)
      if (entry["function"]["name"] == name) out.push_back(entry);
  return out;
}

TEST(ToolCatalogue, FourFlagCombinationsEqualTheGolden) {
  const std::vector<std::string> all = {"run_command",  "read_file",       "write_file",       "edit_file",
                                        "list_files",   "search_files",    "apply_patch",      "fetch_url",
                                        "preview_page", "preview_screenshot", "project_outputs", "linked_files",
                                        "copy_linked_file", "ask_student"};
  std::vector<std::string> no_pictures = all;
  std::erase(no_pictures, "preview_screenshot");
  // Nine of the fourteen tools remain in plan mode: run_command, write_file, edit_file,
  // apply_patch and copy_linked_file are left out.
  const std::vector<std::string> plan = {"read_file",       "list_files",      "search_files",
                                         "fetch_url",       "preview_page",    "preview_screenshot",
                                         "project_outputs", "linked_files",    "ask_student"};
  std::vector<std::string> plan_no_pictures = plan;
  std::erase(plan_no_pictures, "preview_screenshot");
  // The first flag is pictures, the second plan. Comparing the dumped text also fixes the order of
  // the tools in the list.
  EXPECT_EQ(build_tool_list(true, false).dump(), golden_with(all).dump());
  EXPECT_EQ(build_tool_list(false, false).dump(), golden_with(no_pictures).dump());
  EXPECT_EQ(build_tool_list(true, true).dump(), golden_with(plan).dump());
  EXPECT_EQ(build_tool_list(false, true).dump(), golden_with(plan_no_pictures).dump());
  // Guards against golden_with having skipped a name that the fixture lacks.
  EXPECT_EQ(golden_with(all).size(), 14u);
  // Keys go out in byte order.
  EXPECT_EQ(
      build_tool_list(true, false)[4].dump(),
      R"({"function":{"description":"List files and folders recursively (skips .venv, node_modules, .git, build )"
      R"(output).","name":"list_files","parameters":{"properties":{"path":{"description":"Path relative to the )"
      R"(activity folder.","type":"string"}},"required":[],"type":"object"}},"type":"function"})");
}

TEST(ToolCatalogue, ChangedTypeScriptPaths) {
  using Paths = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string arguments;
    Paths want;
  };
  // A moved file counts under both its old and its new path, and the blank after b.tsx is trimmed.
  // The deleted c.ts, the indented line for e.ts and the bare name ts yield nothing, while d.mts
  // counts without a space after the colon.
  const std::string patch =
      "*** Update File: src/a.ts\n*** Move to: src/b.tsx \n*** Delete File: src/c.ts\n*** Add File: README.md\n"
      "*** Update File:src/d.mts\n  *** Add File: src/e.ts\n*** Add File: types.d.ts\n*** Add File: ts\n";
  // The extension matches in either case and despite trailing blanks, yet write_file and edit_file
  // paths come back exactly as given, so "x.cts \n" keeps its blank and newline.
  const Case cases[] = {
      {"write_file", R"({"path":"src/App.TSX"})", {"src/App.TSX"}},
      {"edit_file", R"({"path":"x.cts \n"})", {"x.cts \n"}},
      {"write_file", R"({"path":"index.html"})", {}},
      {"write_file", R"({"path":"a.ts")", {}},
      {"apply_patch", json{{"patch", patch}}.dump(), {"src/a.ts", "src/b.tsx", "src/d.mts", "types.d.ts"}},
      {"apply_patch", R"({"patch":3})", {}},
      {"run_command", R"({"path":"a.ts"})", {}},
      {"read_file", R"({"path":"a.ts"})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(changed_paths_of_call(c.name, c.arguments), c.want) << c.arguments;
}

// A row's facts hold together: its entry names it, it is found by its name, a tool that names
// changed files writes, and a writing tool never runs beside other calls.
TEST(ToolRecords, EachRowIsOneToolAndItsFactsAgree) {
  // The loop must bind by reference, since the lookup below compares addresses and a copied row
  // would never match.
  for (const auto& record : tool_records()) {
    const std::string name(record.name);
    EXPECT_EQ(record.definition()["function"]["name"], name);
    // Two rows with one name would fail here, as the lookup can return only one of them.
    EXPECT_EQ(find_tool_record(name), &record) << name;
    ASSERT_TRUE(record.run) << name;
    if (record.changed_paths) EXPECT_TRUE(record.writes) << name;
    if (record.writes) EXPECT_FALSE(record.parallel_safe) << name;
    EXPECT_TRUE(record.page_label.empty() || record.page_label == record.name) << name;
  }
  // Lookup is case-sensitive.
  EXPECT_EQ(find_tool_record("Read_File"), nullptr);
}

}  // namespace
}  // namespace vornix::agent::tools
