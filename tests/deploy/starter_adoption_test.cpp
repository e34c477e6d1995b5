/*
 * Checks when a folder counts as an app already and what adopting the starter does to one that
 * doesn't. The fixture answers role queries for "a1" from its team field, read at call time, so a
 * test sets team before it calls adopt(). A folder with a build script is refused, as is a team
 * member who isn't the leader; otherwise old files move into a dated folder and the starter takes
 * their place.
 */
#include "deploy/starter_adoption.hpp"

#include <gtest/gtest.h>

#include "deploy_fixture.hpp"

namespace vornix::deploy {
namespace {

namespace fs = std::filesystem;

struct StarterAdoption : ::testing::Test, test::DeployFixture {
  std::optional<TeamModeRole> team;
  StarterAdoption() {
    state->team.mode_role = [this](const app::AppHandle&, const std::string& id) {
      return id == "a1" ? team : std::nullopt;
    };
  }
  Result<std::string> adopt(const std::string& dir) { return app_adopt_starter(app.handle(), dir, "a1", "내 앱"); }
};

TEST_F(StarterAdoption, BuildScriptTest) {
  test::TempDir dir;
  struct Case {
    std::optional<std::string> package;
    // What counts is a string under scripts.build in a valid JSON object: an empty string is
    // enough, while a number, object, null, array or broken text is not.
    bool app;
  } cases[] = {
      {std::nullopt, false},
      {R"({"scripts":{"build":""}})", true},
      {R"({"scripts":{"build":"vite build","dev":"vite"}})", true},
      {R"({"scripts":{"build":1}})", false},
      {R"({"scripts":{"build":{}}})", false},
      {R"({"scripts":{"build":null}})", false},
      {R"({"scripts":[["build","x"]]})", false},
      {R"({"scripts":{"dev":"vite"}})", false},
      {R"([{"scripts":{"build":"x"}}])", false},
      {R"({"scripts":{"build":"x"})", false},
      {"{\"name\":\"\xff\",\"scripts\":{\"build\":\"x\"}}", false},
  };
  for (const auto& c : cases) {
    // Clears the previous case's file, so the case without a package really finds none.
    fs::remove(dir / "package.json");
    if (c.package) dir.write("package.json", *c.package);
    EXPECT_EQ(has_build_script(dir.path()), c.app) << c.package.value_or("(none)");
  }
  fs::remove(dir / "package.json");
  fs::create_directory(dir / "package.json");
  EXPECT_FALSE(has_build_script(dir.path()));
}

TEST_F(StarterAdoption, MovesOldFilesAndWritesTheStarter) {
  // Unparsable, so it holds no build script and the folder can still be adopted.
  write("package.json", "not json");
  write("index.html", "<p>mine</p>");
  write(".gitignore", "x");
  fs::create_directories(activity / ".git");
  team = TeamModeRole{"team", "leader"};
  auto name = adopt(activity.string());
  ASSERT_TRUE(name) << name.error();
  ASSERT_TRUE(name->starts_with("\"old-files-")) << *name;
  // The name comes back in double quotes; dropping the first and last character leaves the folder
  // name.
  std::string folder = name->substr(1, name->size() - 2);
  // The time varies from run to run, so only the length is compared.
  EXPECT_EQ(folder.size(), std::string("old-files-20260101-0000").size());
  EXPECT_TRUE(fs::exists(activity / folder / "index.html"));
  EXPECT_TRUE(fs::exists(activity / folder / "package.json"));
  EXPECT_TRUE(fs::exists(activity / ".git"));
  EXPECT_TRUE(has_build_script(activity));
  // The starter just written has a build script, so a second adoption is refused.
  EXPECT_EQ(adopt(activity.string()).error(), kAlreadyApp);
}

TEST_F(StarterAdoption, Refusals) {
  EXPECT_EQ(adopt((root / "elsewhere").string()).error(), "작업 폴더가 아니에요");
  write("package.json", R"({"scripts":{"build":""}})");
  team = TeamModeRole{"team", std::nullopt};
  EXPECT_EQ(adopt(activity.string()).error(), kAlreadyApp);  // the app check comes first
  fs::remove(activity / "package.json");
  write("notes.txt", "keep");
  // In team mode a missing role is refused just like a follower.
  for (auto view : {TeamModeRole{"team", std::nullopt}, TeamModeRole{"team", "follower"}}) {
    team = view;
    EXPECT_EQ(adopt(activity.string()).error(), kNotLeader);
    EXPECT_TRUE(fs::exists(activity / "notes.txt"));
  }
  // Solo mode needs no role, so the same folder is now adopted.
  team = TeamModeRole{"solo", std::nullopt};
  EXPECT_TRUE(adopt(activity.string()));
}

}  // namespace
}  // namespace vornix::deploy
