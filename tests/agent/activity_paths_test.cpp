// Paths the model names, kept inside the activity folder, and the undo record of a file before a
// tool changes it.
#include <gtest/gtest.h>

#include <filesystem>

#include "agent/conversation/undo.hpp"
#include "agent/shared/activity_paths.hpp"
#include "support/temp_dir.hpp"

namespace vornix::agent::tools {
namespace {

namespace fs = std::filesystem;

// Checks requests against a folder with two links: "escape" leads to the parent folder, outside,
// and "inner" to the folder's own src. What counts is where a path ends up after links and ".."
// are followed, not how it is spelled. Errors quote the request with its outer white space
// removed.
TEST(ActivityPaths, ResolvesInsideTheFolderOnly) {
  test::TempDir root;
  const fs::path dir = root / "act";
  fs::create_directories(dir / "src");
  fs::create_directory_symlink(root.path(), dir / "escape");
  fs::create_directory_symlink(dir / "src", dir / "inner");
  struct Case {
    std::string request;
    std::string resolved;  // relative to the folder; empty: fails with `error`
    std::string error;
  };
  const Case cases[] = {
      {"", ".", ""},
      {"  src/App.tsx \n", "src/App.tsx", ""},
      {"./src/../src/App.tsx", "src/App.tsx", ""},
      {"new/dir/file.ts", "new/dir/file.ts", ""},
      {"inner/x.ts", "src/x.ts", ""},
      {(dir / "src/a.ts").string(), "src/a.ts", ""},
      {" src/../../notes.txt ", "", "src/../../notes.txt: outside the activity folder"},
      {"/etc/passwd", "", "/etc/passwd: outside the activity folder"},
      {"escape/x", "", "escape/x: outside the activity folder"},
      {"escape/act/x", "x", ""},  // the link leads back in
  };
  for (const Case& c : cases) {
    auto got = resolve_in_activity(dir, c.request);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.request << ": " << got.error();
      EXPECT_EQ(relative_display_path(dir, *got), c.resolved) << c.request;
    } else {
      ASSERT_FALSE(got) << c.request;
      EXPECT_EQ(got.error(), c.error);
    }
  }
  // Resolving "new/dir/file.ts" above must not create its folders.
  EXPECT_FALSE(fs::exists(dir / "new"));
  EXPECT_EQ(relative_display_path(dir, "/elsewhere/x"), "/elsewhere/x");
  // rfind from position 0 is a starts-with test; the text after the prefix is left open.
  EXPECT_EQ(resolve_in_activity(root / "gone", "x").error().rfind("activity folder: ", 0), 0u);
}

// The first snapshot of a file has to win. By the second call a.txt holds "after", yet backup "0"
// still reads "before" and the manifest keeps a single row for it.
TEST(ActivityPaths, SnapshotRecordsEachFileOnce) {
  test::TempDir dir;
  const fs::path undo = dir / ".vornix/undo/7";
  dir.write("a.txt", "before");
  ASSERT_TRUE(agent::snapshot_for_undo(undo, dir.path(), dir / "a.txt"));
  // Replaced as the tools replace a file, never written into.
  dir.write("a.txt.new", "after");
  fs::rename(dir / "a.txt.new", dir / "a.txt");
  ASSERT_TRUE(agent::snapshot_for_undo(undo, dir.path(), dir / "a.txt"));
  ASSERT_TRUE(agent::snapshot_for_undo(undo, dir.path(), dir / "new.txt"));
  EXPECT_EQ(test::read_file(undo / "0"), "before");
  // A file that did not exist still uses up a number in the manifest, here "1", but there is
  // nothing to copy, so no backup file appears.
  EXPECT_FALSE(fs::exists(undo / "1"));
  EXPECT_EQ(
      test::read_file(undo / "manifest.json"),
      R"({"files":[{"path":"a.txt","existed":true,"backup":"0"},{"path":"new.txt","existed":false,"backup":"1"}]})");
}

}  // namespace
}  // namespace vornix::agent::tools
