/*
 * Checks how folders are derived from a Settings value, and which paths count as lying in the
 * workspace. The first tests build Settings by hand, so the expected paths are fixed, except where
 * no usable home is given and the user database decides. The WorkspaceCheck tests instead need
 * real entries on disk, since links and missing folders change the answer; the fixture builds a
 * fresh tree for each of them.
 */
#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

using namespace vornix;
using namespace vornix::platform;
namespace fs = std::filesystem;

TEST(Folders, DataDirAndWorkspaceRootFromTheSettings) {
  struct Case {
    const char* name;
    Settings settings;
    fs::path data, workspace;
  };
  // A field left out is unset, which is not the same as empty: an empty data_dir gives an empty
  // path, while one left out gives the default folder. The trailing slash in "/w/s/" matters too,
  // as "/w/s" would compare unequal.
  const std::vector<Case> cases = {
      {"set values are used unchanged", {.data_dir = "rel/x", .workspace = "/w/s/", .home = "/h"}, "rel/x", "/w/s/"},
      {"empty values give empty paths", {.data_dir = "", .workspace = ""}, "", ""},
      {"defaults under the home folder",
       {.home = "/home/kim"},
       "/home/kim/.local/share/com.vornix.build",
       "/home/kim/Vornix/workspace"},
      {"XDG_DATA_HOME moves the data folder",
       {.xdg_data_home = "/xdg", .home = "/home/kim"},
       "/xdg/com.vornix.build",
       "/home/kim/Vornix/workspace"},
      {"a relative XDG_DATA_HOME is ignored",
       {.xdg_data_home = "xdg", .home = "/home/kim"},
       "/home/kim/.local/share/com.vornix.build",
       "/home/kim/Vornix/workspace"},
      {"values that are not UTF-8 count as unset",
       {.data_dir = "/bad\xff", .workspace = "/bad\xc3", .home = "/home/kim"},
       "/home/kim/.local/share/com.vornix.build",
       "/home/kim/Vornix/workspace"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(data_dir(c.settings), c.data) << c.name;
    EXPECT_EQ(workspace_root(c.settings), c.workspace) << c.name;
  }
}

TEST(Folders, HomeAndConfigFolders) {
  EXPECT_EQ(home_dir({.home = "/home/kim"}), fs::path("/home/kim"));
  EXPECT_EQ(user_config_home({.home = "/home/kim"}), fs::path("/home/kim/.config"));
  EXPECT_EQ(user_config_home({.xdg_config_home = "/cfg", .home = "/home/kim"}), fs::path("/cfg"));
  // A relative XDG_CONFIG_HOME is passed over, as a relative XDG_DATA_HOME is for the data folder.
  EXPECT_EQ(user_config_home({.xdg_config_home = "cfg", .home = "/home/kim"}), fs::path("/home/kim/.config"));
  // A HOME that is relative or not UTF-8 is no home: the user database decides, as without HOME.
  const auto from_database = home_dir({});
  // Compared with the answer for no HOME, not with a fixed path, so the test holds for whichever
  // account runs it. An empty HOME counts as unset here.
  for (const char* bad : {"relative-home", "/bad\xff", ""}) EXPECT_EQ(home_dir({.home = bad}), from_database) << bad;
}

TEST(Folders, TemporaryFolderWhenThereIsNoHome) {
  // Without a usable HOME the user database decides; only check the form of the fallback.
  const Settings settings{.home = "relative-home", .tmpdir = "/scratch"};
  auto data = data_dir(settings);
  EXPECT_EQ(data.filename(), "com.vornix.build");
  EXPECT_TRUE(data.is_absolute());
  EXPECT_EQ(temp_dir(settings), "/scratch");
  // Empty counts as unset for tmpdir, unlike data_dir and workspace, where an empty value is kept.
  EXPECT_EQ(temp_dir({.tmpdir = ""}), "/tmp");
  EXPECT_EQ(temp_dir({}), "/tmp");
}

// A workspace with neighbours that are easily mistaken for part of it: a sibling folder whose name
// starts with the root's name, and links that cross the border in both directions. GoogleTest
// makes a new fixture object for each test, so no test sees what another did to the tree.
class WorkspaceCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tmp / "Vornix" / "workspace";
    fs::create_directories(root / "a" / "b");
    // Comparing paths as plain text by prefix would take this folder for part of the workspace.
    fs::create_directories(tmp / "Vornix" / "workspace-old");
    fs::create_directories(tmp / "outside");
    tmp.write("Vornix/workspace/notes.txt", "x");
    fs::create_directory_symlink(tmp / "outside", root / "escape");
    fs::create_directory_symlink(root / "a", tmp / "link-in");
  }
  test::TempDir tmp;
  fs::path root;
};

TEST_F(WorkspaceCheck, InsideMeansCanonicallyBelowTheRoot) {
  // What counts is where a path leads, not how it is spelled: root/a/.. is the root itself and so
  // inside, while root/.. is its parent and outside. A path that does not exist is never inside,
  // even when its text lies below the root.
  const std::vector<std::pair<fs::path, bool>> cases = {
      {root, true},
      {root / "a" / "b", true},
      {root / "a" / ".." / "a" / "b", true},
      {root / "a" / "..", true},
      {tmp / "link-in", true},          // a link from outside that leads inside
      {root / "notes.txt", true},       // a file: the check does not ask for a folder
      {root / "..", false},
      {tmp / "Vornix" / "workspace-old", false},
      {root / "escape", false},         // a link inside that leads outside
      {root / "missing", false},
      {"", false},
  };
  for (const auto& [path, inside] : cases) EXPECT_EQ(dir_in_workspace(path, root), inside) << path;
}

TEST_F(WorkspaceCheck, CheckedActivityDirKeepsTheCallersText) {
  // Resolved, this would be just root/a. Comparing strings shows that the detour through ".."
  // comes back as given, so the check must not hand out the resolved path.
  std::string text = (root / "a" / ".." / "a").string();
  auto ok = checked_activity_dir(text, root);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->string(), text);

  auto outside = checked_activity_dir((tmp / "outside").string(), root);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "작업 폴더가 아니에요");
}

TEST_F(WorkspaceCheck, NothingPassesWhileTheRootIsMissing) {
  const fs::path missing = tmp / "no-root";
  // The same path on both sides passes when it is the existing root, so equal text alone must not
  // be enough.
  EXPECT_FALSE(dir_in_workspace(missing, missing));
  EXPECT_FALSE(checked_activity_dir(missing.string(), missing));
}
