#include "platform/folders.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using namespace vornix;
using namespace vornix::platform;
namespace fs = std::filesystem;

TEST(Folders, DataDirAndWorkspaceRootFromTheEnvironment) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    fs::path data, workspace;
  };
  const std::vector<Case> cases = {
      {"set values are used unchanged",
       {{"VORNIX_DATA_DIR", "rel/x"}, {"VORNIX_WORKSPACE", "/w/s/"}, {"HOME", "/h"}},
       "rel/x", "/w/s/"},
      {"empty values give empty paths", {{"VORNIX_DATA_DIR", ""}, {"VORNIX_WORKSPACE", ""}}, "", ""},
      {"defaults under the home folder",
       {{"VORNIX_DATA_DIR", std::nullopt}, {"VORNIX_WORKSPACE", std::nullopt}, {"XDG_DATA_HOME", std::nullopt},
        {"HOME", "/home/kim"}},
       "/home/kim/.local/share/com.vornix.build", "/home/kim/Vornix/workspace"},
      {"XDG_DATA_HOME moves the data folder",
       {{"VORNIX_DATA_DIR", std::nullopt}, {"VORNIX_WORKSPACE", std::nullopt}, {"XDG_DATA_HOME", "/xdg"},
        {"HOME", "/home/kim"}},
       "/xdg/com.vornix.build", "/home/kim/Vornix/workspace"},
      {"a relative XDG_DATA_HOME is ignored",
       {{"VORNIX_DATA_DIR", std::nullopt}, {"XDG_DATA_HOME", "xdg"}, {"HOME", "/home/kim"}},
       "/home/kim/.local/share/com.vornix.build", "/home/kim/Vornix/workspace"},
      {"values that are not UTF-8 count as unset",
       {{"VORNIX_DATA_DIR", "/bad\xff"}, {"VORNIX_WORKSPACE", "/bad\xc3"}, {"XDG_DATA_HOME", std::nullopt},
        {"HOME", "/home/kim"}},
       "/home/kim/.local/share/com.vornix.build", "/home/kim/Vornix/workspace"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv env;
    env.unset("VORNIX_WORKSPACE");
    for (const auto& [name, value] : c.env) value ? env.set(name, *value) : env.unset(name);
    EXPECT_EQ(data_dir(), c.data) << c.name;
    EXPECT_EQ(workspace_root(), c.workspace) << c.name;
  }
}

TEST(Folders, TemporaryFolderWhenThereIsNoHome) {
  // Without HOME the user database decides; only check the form of the fallback.
  test::ScopedEnv env;
  env.set("TMPDIR", "/scratch").unset("VORNIX_DATA_DIR").unset("VORNIX_WORKSPACE").unset("XDG_DATA_HOME");
  env.set("HOME", "relative-home");  // not absolute: not a usable home
  auto data = data_dir();
  EXPECT_EQ(data.filename(), "com.vornix.build");
  EXPECT_TRUE(data.is_absolute());
  EXPECT_EQ(temp_dir(), "/scratch");
}

class WorkspaceCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tmp / "Vornix" / "workspace";
    fs::create_directories(root / "a" / "b");
    fs::create_directories(tmp / "Vornix" / "workspace-old");
    fs::create_directories(tmp / "outside");
    tmp.write("Vornix/workspace/notes.txt", "x");
    fs::create_directory_symlink(tmp / "outside", root / "escape");
    fs::create_directory_symlink(root / "a", tmp / "link-in");
    env.set("VORNIX_WORKSPACE", root.string());
  }
  test::TempDir tmp;
  test::ScopedEnv env;
  fs::path root;
};

TEST_F(WorkspaceCheck, InsideMeansCanonicallyBelowTheRoot) {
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
  for (const auto& [path, inside] : cases) EXPECT_EQ(dir_in_workspace(path), inside) << path;
}

TEST_F(WorkspaceCheck, CheckedActivityDirKeepsTheCallersText) {
  std::string text = (root / "a" / ".." / "a").string();
  auto ok = checked_activity_dir(text);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->string(), text);

  auto outside = checked_activity_dir((tmp / "outside").string());
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "작업 폴더가 아니에요");
}

TEST_F(WorkspaceCheck, NothingPassesWhileTheRootIsMissing) {
  env.set("VORNIX_WORKSPACE", (tmp / "no-root").string());
  EXPECT_FALSE(dir_in_workspace(tmp / "no-root"));
  EXPECT_FALSE(checked_activity_dir((tmp / "no-root").string()));
}
