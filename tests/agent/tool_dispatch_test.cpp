// The dispatcher's guards, its own branches and the TypeScript errors after a change.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/conversation/agent_state.hpp"
#include "agent/tools/dispatcher.hpp"
#include "agent/tools/tool_services.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

namespace vornix::agent::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The refusal is matched in full, with the dash spelled out as its UTF-8 bytes.
constexpr const char* kPlanText =
    "Plan mode: nothing may change \xE2\x80\x94 no file writes or edits, no commands. Read and look only, then reply "
    "with your plan; the student switches to Build to carry it out.";

// Gives each test its own activity folder holding a.md, with a managed AgentState in the app.
// Tests change settings, services or app.settings between calls, and the next call sees the
// change.
struct DispatchFixture {
  DispatchFixture() {
    app.states->manage(std::make_shared<AgentState>());
    settings.activity_dir = dir.path();
    settings.runtime_root = dir / "runtimes";
    settings.snapshot_dir = dir / ".vornix/undo/1";
    dir.write("a.md", "x\n");
  }
  // Builds a new RunContext for each call, while files written by earlier calls stay in the
  // folder. The id is the same each time; the repeat count is passed in, not counted here.
  ToolOutcome call(const std::string& name, const std::string& arguments, std::uint64_t repeat = 1) {
    RunContext context;
    context.app = app.handle();
    context.run_id = 3;
    return run_tool_call(context, ToolCall{"c1", name, arguments}, repeat, settings, services);
  }
  // Declared first so that it is destroyed last, after the app, settings and services that were
  // set up around its path.
  test::TempDir dir;
  test::TestApp app;
  RunSettings settings;
  ToolServices services;
};

TEST(ToolDispatch, GuardsInOrder) {
  DispatchFixture f;
  struct Case {
    const char* name;
    std::string arguments;
    std::uint64_t repeat;
    bool plan, cut;
    std::string text_start;
  };
  const std::string repeated = "This exact call has now been made 3 times in a row. Do not repeat it";
  const std::string bad_json = "The arguments of this call are not valid JSON (";
  // The rows fix the order of the guards. A third repeat wins over everything, even broken JSON in
  // a cut reply in plan mode. Next comes the JSON check, whose text depends on the cut flag, and
  // only then the plan refusal, so write_file with "{" in plan mode gets the JSON message. A
  // second repeat still runs, and list_files accepts an array as its arguments.
  const Case cases[] = {
      {"read_file", R"({"path":"a.md"})", 3, false, false, repeated},
      {"write_file", "{", 3, true, true, repeated},
      {"read_file", R"({"path":"a.md"})", 2, false, false, "    1| x\n"},
      {"list_files", "", 1, false, false, bad_json},
      {"list_files", "", 1, false, true, "Your reply hit the output length limit while writing this call"},
      {"write_file", "{", 1, true, false, bad_json},
      {"write_file", R"({"path":"b.md","content":"x"})", 1, true, false, kPlanText},
      {"apply_patch", "{}", 1, true, false, kPlanText},
      {"run_command", "{}", 1, true, false, kPlanText},
      {"copy_linked_file", "{}", 1, true, false, kPlanText},
      {"edit_file", "{}", 1, true, false, kPlanText},
      {"list_files", "[]", 1, true, false, "a.md"},
      {"ask_student", R"({"question":"q"})", 1, true, false, "The question is shown"},
  };
  // All rows share one fixture, so both flags are set again for each row.
  for (const auto& c : cases) {
    f.settings.plan = c.plan;
    f.settings.cut_by_length = c.cut;
    auto got = f.call(c.name, c.arguments, c.repeat);
    EXPECT_EQ(got.text.substr(0, c.text_start.size()), c.text_start) << c.name << " " << c.arguments;
    EXPECT_FALSE(got.attachment);
  }
  // The plan refusal must come before the write, not just replace its answer.
  EXPECT_FALSE(fs::exists(f.dir / "b.md"));
  // The last row left cut_by_length false, which this needs: a cut reply would get the length
  // message instead.
  auto bad = f.call("list_files", "{\"path\":");
  EXPECT_TRUE(bad.text.ends_with("), so nothing was done. Call the tool again with valid JSON arguments.")) << bad.text;
  // The parser's error text normally starts with a [json.exception...] tag, which must not reach
  // the model.
  EXPECT_EQ(bad.text.find("json.exception"), std::string::npos);
}

TEST(ToolDispatch, OwnBranchesAndPictures) {
  DispatchFixture f;
  // With images off the screenshot is refused before any dev server is looked for; once they are
  // on, the same call gets as far as the dev server message below.
  f.settings.send_images = false;
  auto shot = f.call("preview_screenshot", "{}");
  EXPECT_FALSE(shot.ok);
  EXPECT_EQ(shot.text, "This model takes no images; use preview_page for the page's text instead.");
  f.settings.send_images = true;
  // Each branch reaches its tool, which answers for the empty arguments (no address, no platform
  // address in the settings, no dev server of the folder).
  const std::pair<const char*, const char*> branches[] = {
      {"fetch_url", "not a URL: "},
      {"project_outputs", "bad platform address"},
      {"preview_page", "The dev server isn't running yet (Vornix starts it; see .vornix/dev.log)."},
      {"preview_screenshot", "The dev server isn't running yet (Vornix starts it; see .vornix/dev.log)."},
  };
  for (const auto& [name, text] : branches) {
    auto got = f.call(name, "{}");
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.text, text) << name;
  }
  // No linked_files service has been set on the fixture yet, so the dispatcher answers by itself.
  EXPECT_EQ(f.call("linked_files", "{}").text, "linked_files is not available in this build");

  // The fake checks what the dispatcher hands over: the send_images setting as a flag and the
  // arguments already parsed.
  f.services.linked_files = [](const fs::path&, const json& arguments, bool images, const StopCheck&,
                               const FolderLog&) {
    EXPECT_TRUE(images);
    EXPECT_EQ(arguments, json::parse(R"({"name":"cat.png"})"));
    return LinkedFilesReply{LinkedFilesReply::Form::picture, "cat.png (1 KB)", "data:image/png;base64,AA=="};
  };
  auto picture = f.call("linked_files", R"({"name":"cat.png"})");
  EXPECT_TRUE(picture.ok);
  EXPECT_EQ(picture.text, "cat.png (1 KB)");
  // Must stop the test on failure, because the attachment is dereferenced next.
  ASSERT_TRUE(picture.attachment);
  // The picture travels as a separate user message, with its caption prefixed by [Vornix], while
  // the tool's text stays plain. The j delimiter is needed because the caption contains )" and
  // would end an ordinary raw string.
  EXPECT_EQ(
      picture.attachment->dump(),
      R"j({"content":[{"text":"[Vornix] cat.png (1 KB)","type":"text"},{"image_url":{"url":"data:image/png;base64,)j"
      R"j(AA=="},"type":"image_url"}],"role":"user"})j");
}

TEST(ToolDispatch, TypeErrorsFollowSuccessfulTypeScriptChanges) {
  DispatchFixture f;
  std::mutex mutex;
  std::vector<std::vector<fs::path>> asked;
  // Records the files of each request and reports the same error every time, so asked shows
  // exactly which calls led to a check.
  f.services.tsserver_diagnostics = [&](const fs::path&, const fs::path&, const std::vector<fs::path>& files,
                                        const Settings&) {
    std::lock_guard lock(mutex);
    asked.push_back(files);
    return std::optional<std::string>("src/a.tsx(1,1): error TS1");
  };
  // Type errors are added to the text but leave ok true, since the write itself succeeded.
  auto wrote = f.call("write_file", R"({"path":"src/a.tsx","content":"x"})");
  EXPECT_TRUE(wrote.ok);
  EXPECT_EQ(wrote.text,
            "Wrote src/a.tsx (1 lines)\n\nTypeScript reports errors in what you just changed. Fix the mistakes now; an "
            "import of a file you are about to write clears once you write it:\nsrc/a.tsx(1,1): error TS1");
  EXPECT_EQ(asked, (std::vector<std::vector<fs::path>>{{f.dir / "src/a.tsx"}}));

  EXPECT_EQ(f.call("write_file", R"({"path":"b.md","content":"x"})").text, "Wrote b.md (1 lines)");
  // The file holds x, so the edit finds no match and fails; a failed change asks for no check.
  EXPECT_FALSE(f.call("edit_file", R"({"path":"src/a.tsx","old_string":"nope","new_string":"y"})").ok);
  // While no_edit_type_errors holds a value, a TypeScript write is not checked; reset() below
  // turns the check back on for the patch.
  f.app.settings.no_edit_type_errors = "";
  EXPECT_EQ(f.call("write_file", R"({"path":"src/b.ts","content":"x"})").text, "Wrote src/b.ts (1 lines)");
  f.app.settings.no_edit_type_errors.reset();
  // The update relies on src/a.tsx still holding x from the first write, which the failed edit
  // left alone.
  auto patched =
      f.call("apply_patch", json{{"patch", "*** Add File: c.ts\n+x\n*** Update File: src/a.tsx\n-x\n+y"}}.dump());
  EXPECT_TRUE(patched.ok) << patched.text;
  // Only the first write and the patch asked. The patch's two files go out in one request, in
  // patch order.
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked.back(), (std::vector<fs::path>{f.dir / "c.ts", f.dir / "src/a.tsx"}));
}

}  // namespace
}  // namespace vornix::agent::tools
