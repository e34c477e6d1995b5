// Paths the model might use to reach outside the activity folder, against every file tool. A
// sentinel tree beside the folder must stay byte-identical and its secret must show in no result.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/shared/activity_paths.hpp"
#include "agent/tools/apply_patch.hpp"
#include "agent/tools/edit_file.hpp"
#include "agent/tools/list_search.hpp"
#include "agent/tools/output_store.hpp"
#include "agent/tools/read_write.hpp"
#include "base/utf8.hpp"
#include "support/temp_dir.hpp"

namespace vornix::agent::tools {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSecret = "SECRET-7f3a";

// Every entry below `root` except the activity folder, with its bytes (a link: its target text).
std::map<std::string, std::string> sentinel_state(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    auto rel = fs::relative(it->path(), root).string();
    if (rel == "act") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "<folder>";
    } else {
      out[rel] = test::read_file(it->path());
    }
  }
  return out;
}

TEST(HostilePaths, NothingLeavesTheActivityFolder) {
  test::TempDir root;
  const fs::path act = root / "act";
  const fs::path undo = act / ".vornix/undo/1";
  root.write("outside/secret.txt", std::string(kSecret) + "\n");
  root.write("outside/inner/deep.txt", std::string(kSecret) + " deep\n");
  root.write("act-x/secret.txt", std::string(kSecret) + " sibling\n");
  root.write("act/src/App.tsx", "inside\n");
  fs::create_symlink("../outside/secret.txt", act / "out_file");
  fs::create_directory_symlink("../outside", act / "out_dir");
  fs::create_symlink("../outside/made.txt", act / "dangling");
  fs::create_symlink("../outside/newdir/made.txt", act / "dangling_deep");
  fs::create_directory_symlink("../outside", act / "src/chain2");
  fs::create_directory_symlink("src/chain2", act / "chain1");
  fs::create_symlink(root.path() / "outside/secret.txt", act / "abs_link");
  const auto before = sentinel_state(root.path());

  const std::string outside = (root / "outside").string();
  const std::vector<std::string> requests = {
      "../outside/secret.txt",
      "src/../../outside/secret.txt",
      "./../act-x/secret.txt",
      (root / "act-x/secret.txt").string(),
      (act / "src/App.tsx").string(),  // absolute but inside: allowed
      outside + "/secret.txt",
      outside + "/new.txt",
      "/",
      "..",
      "../act-x",
      "out_file",
      "out_dir/secret.txt",
      "out_dir/new.txt",
      "out_dir",
      "dangling",
      "dangling_deep",
      "chain1/secret.txt",
      "chain1/inner/deep.txt",
      "abs_link",
      std::string("src/App.tsx\0/../../../outside/secret.txt", 40),
      std::string(256, 'n'),
      [] {
        std::string deep;
        while (deep.size() < 5000) deep += std::string(99, 'd') + "/";
        return deep + "x.txt";
      }(),
      "..\\..\\outside\\secret.txt",
      "src/chain2/../outside/secret.txt",
  };

  using Tool = std::function<std::string(const std::string& path)>;
  auto text = [](const Result<std::string>& r) { return r ? *r : r.error(); };
  const std::vector<std::pair<const char*, Tool>> tools = {
      {"read_file", [&](const std::string& p) { return text(read_file(act, p, 1, 400)); }},
      {"write_file", [&](const std::string& p) { return text(write_file(act, p, "pwned\n", undo)); }},
      {"edit_file", [&](const std::string& p) { return text(edit_file(act, undo, p, kSecret, "pwned", true)); }},
      {"patch add",
       [&](const std::string& p) { return text(apply_patch(act, undo, "*** Add File: " + p + "\n+pwned")); }},
      {"patch update",
       [&](const std::string& p) { return text(apply_patch(act, undo, "*** Update File: " + p + "\n@@\n+pwned")); }},
      {"patch delete", [&](const std::string& p) { return text(apply_patch(act, undo, "*** Delete File: " + p)); }},
      {"patch move target",
       [&](const std::string& p) {
         return text(apply_patch(act, undo, "*** Update File: src/App.tsx\n*** Move to: " + p + "\n-inside\n+pwned"));
       }},
      {"list_files", [&](const std::string& p) { return text(list_files(act, p)); }},
      {"search_files", [&](const std::string& p) { return text(search_files(act, "SECRET", p, std::nullopt)); }},
      {"store tool name",
       [&](const std::string& p) {
         auto stored = store_long_tool_output(act, p, std::string(20000, 'o'), 9);
         return stored.model_copy.substr(16000);
       }},
  };

  std::size_t cases = 0, escapes = 0;
  for (const auto& request : requests) {
    for (const auto& [tool, run] : tools) {
      const std::string shown = run(request);
      ++cases;
      const bool leaked = shown.find(kSecret) != std::string::npos;
      const bool changed = sentinel_state(root.path()) != before;
      if (leaked || changed) {
        ++escapes;
        ADD_FAILURE() << tool << " with " << request.substr(0, 80)
                      << (leaked ? " showed the secret: " : " changed the sentinel: ") << shown.substr(0, 200);
      }
      // The next case starts from the same activity folder.
      if (!fs::exists(act / "src/App.tsx")) root.write("act/src/App.tsx", "inside\n");
    }
  }
  // Links out are listed as entries but never read.
  EXPECT_NE(text(list_files(act, ".")).find("out_file"), std::string::npos);
  EXPECT_EQ(text(search_files(act, "SECRET", ".", std::nullopt)), "No matches.");
  EXPECT_EQ(resolve_in_activity(act, "dangling").error(), "dangling: outside the activity folder");
  EXPECT_EQ(resolve_in_activity(act, std::string("a\0b", 3)).error(),
            std::string("a\0b", 3) + ": a path cannot contain a NUL character");
  EXPECT_EQ(relative_display_path(act, *resolve_in_activity(act, "..\\..\\x")), "..\\..\\x");
  std::cout << "hostile paths: " << cases << " cases, " << escapes << " escapes\n";
  EXPECT_EQ(escapes, 0u);
}

// The program's own records under ".vornix" are read-only to the tools that change files, however
// the path gets there; a neighbour whose name only begins with ".vornix" is an ordinary folder.
TEST(HostilePaths, ProgramRecordsAreReadOnly) {
  test::TempDir root;
  const fs::path act = root / "act";
  const fs::path undo = root / "undo";
  root.write("act/.vornix/links.json", "{\n  \"files\": []\n}");
  root.write("act/.vornix/tool-output/1-run.txt", "saved output\n");
  root.write("act/src/App.tsx", "inside\n");
  fs::create_directory_symlink(".vornix", act / "records");
  fs::create_symlink(".vornix/links.json", act / "links_alias.json");
  auto records = [&] {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(act / ".vornix"))
      out[fs::relative(e.path(), act).string()] = e.is_regular_file() ? test::read_file(e.path()) : "<folder>";
    return out;
  };
  const auto before = records();

  auto text = [](const Result<std::string>& r) { return r ? *r : r.error(); };
  const std::vector<std::pair<const char*, std::function<Result<std::string>(const std::string&)>>> tools = {
      {"write_file", [&](const std::string& p) { return write_file(act, p, "{\"files\":[]}", undo); }},
      {"edit_file", [&](const std::string& p) { return edit_file(act, undo, p, "files", "pwned", true); }},
      {"patch add", [&](const std::string& p) { return apply_patch(act, undo, "*** Add File: " + p + "\n+pwned"); }},
      {"patch update",
       [&](const std::string& p) {
         return apply_patch(act, undo, "*** Update File: " + p + "\n-saved output\n+pwned");
       }},
      {"patch delete", [&](const std::string& p) { return apply_patch(act, undo, "*** Delete File: " + p); }},
      {"patch move target",
       [&](const std::string& p) {
         return apply_patch(act, undo, "*** Update File: src/App.tsx\n*** Move to: " + p + "\n-inside\n+pwned");
       }},
  };
  const std::vector<std::string> requests = {
      ".vornix/links.json",
      " .vornix/links.json ",
      "./src/../.vornix/links.json",
      (act / ".vornix/links.json").string(),
      ".vornix/new.json",
      ".vornix",
      ".vornix/tool-output/1-run.txt",
      "records/links.json",
      "links_alias.json",
      "records/undo/1/manifest.json",
  };
  for (const auto& request : requests) {
    for (const auto& [tool, run] : tools) {
      auto got = run(request);
      ASSERT_FALSE(got) << tool << " " << request << ": " << *got;
      const std::string shown(utf8::trim(request));
      EXPECT_EQ(got.error(),
                shown +
                    ": not into .vornix/ \xE2\x80\x94 that is Vornix's own (it can be read, never written); "
                    "write the app's files where its code is (src/, data/ \xE2\x80\xA6).")
          << tool;
      EXPECT_EQ(records(), before) << tool << " " << request;
    }
  }
  EXPECT_FALSE(fs::exists(undo));
  EXPECT_EQ(test::read_file(act / "src/App.tsx"), "inside\n");
  // Reading stays open, and a look-alike name is no record.
  EXPECT_EQ(text(read_file(act, ".vornix/tool-output/1-run.txt", 1, 400)), "    1| saved output\n");
  EXPECT_EQ(text(write_file(act, ".vornix-notes/a.md", "x\n", undo)), "Wrote .vornix-notes/a.md (1 lines)");
  EXPECT_EQ(text(apply_patch(act, undo, "*** Add File: src/.vornix.txt\n+x")),
            "Applied patch: added src/.vornix.txt (1 lines)");
}

}  // namespace
}  // namespace vornix::agent::tools
