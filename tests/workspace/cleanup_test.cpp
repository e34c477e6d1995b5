/*
 * Checks how clean_workspace_folder sets a folder's own entries aside in a dated folder and puts
 * the starter in their place. The dated name is tested first on its own; the fixture then fixes
 * the clock, so that each clean-up's target is known beforehand and can be filled or blocked in
 * advance. Failures come back as text in the result, and the tests look at the disk afterwards to
 * see what stayed where it was.
 */
#include "workspace/cleanup.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

namespace vornix::workspace {
namespace {
using testing::TempDir;
using testing::read_text;
using testing::write_text;
namespace fs = std::filesystem;
using std::chrono::system_clock;

// The sum is a time point in whole minutes, which converts to the clock's finer one without loss.
system_clock::time_point utc(int y, unsigned m, unsigned d, int h, int min) {
  using namespace std::chrono;
  return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min};
}

TEST(OldFilesFolderName, KoreanTime) {
  struct Case {
    system_clock::time_point at;
    const char* name;
  };
  // The name is the UTC moment plus nine hours: 23:30 on 31 December becomes 08:30 on 1 January,
  // and 15:05 on 28 February 2024 lands on the leap day. A moment before 1970 gives the same name
  // as the epoch itself.
  const Case cases[] = {
      {utc(2024, 12, 31, 23, 30), "old-files-20250101-0830"},
      {utc(2025, 3, 9, 14, 59), "old-files-20250309-2359"},
      {utc(2025, 3, 9, 15, 0), "old-files-20250310-0000"},
      {utc(2024, 2, 28, 15, 5), "old-files-20240229-0005"},
      {system_clock::time_point{}, "old-files-19700101-0900"},
      {utc(1969, 6, 1, 0, 0), "old-files-19700101-0900"},
  };
  for (const auto& c : cases) EXPECT_EQ(old_files_folder_name(c.at), c.name);
}

class CleanUp : public ::testing::Test {
 protected:
  TempDir tmp;
  // The same moment as the first case above; this and the name below must change together.
  FakeClock clock{utc(2024, 12, 31, 23, 30)};
  const std::string name = "old-files-20250101-0830";
};

TEST_F(CleanUp, MovesOwnEntriesKeepsTheRestAndSeeds) {
  fs::path dir = tmp.path();
  write_text(dir / "index.html", "<p>mine</p>");
  write_text(dir / "src" / "app.js", "mine");
  fs::create_directories(dir / ".git");
  write_text(dir / "node_modules" / "x" / "index.js", "");
  write_text(dir / ".gitignore", "mine\n");
  write_text(dir / "Thumbs.db", "kept");
  // Differs from the kept name in case alone, so this needs a case-sensitive file system;
  // elsewhere the two writes would hit one file.
  write_text(dir / "thumbs.db", "moved");
  write_text(dir / "old-files-20240101-0000" / "a.txt", "earlier");

  auto answer = clean_workspace_folder(dir, "My App", clock);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, name);
  fs::path old = dir / name;
  EXPECT_EQ(read_text(old / "index.html"), "<p>mine</p>");
  EXPECT_EQ(read_text(old / "src" / "app.js"), "mine");
  EXPECT_EQ(read_text(old / "thumbs.db"), "moved");
  // An earlier dated folder counts as an entry to move, so it ends up nested in the new one.
  EXPECT_EQ(read_text(old / "old-files-20240101-0000" / "a.txt"), "earlier");
  EXPECT_EQ(read_text(dir / "Thumbs.db"), "kept");
  EXPECT_TRUE(fs::is_directory(dir / ".git"));
  EXPECT_TRUE(fs::exists(dir / "node_modules" / "x" / "index.js"));
  EXPECT_FALSE(fs::exists(old / ".gitignore"));
  EXPECT_EQ(read_text(dir / ".gitignore").size(), 251u);  // the starter's, not the student's
  EXPECT_NE(read_text(dir / "index.html").find("<title>My App</title>"), std::string::npos);
}

TEST_F(CleanUp, EmptyFolderGetsAnEmptyOldFilesFolder) {
  auto answer = clean_workspace_folder(tmp.path(), "", clock);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  // The dated folder is made even when there is nothing to move into it, and the blank title falls
  // back to the default heading.
  EXPECT_TRUE(fs::is_empty(tmp.path() / name));
  EXPECT_TRUE(read_text(tmp.path() / "AGENTS.md").starts_with("# 우리 앱\n"));
}

TEST_F(CleanUp, NeverReplacesWhatStandsInTheOldFilesFolder) {
  fs::path dir = tmp.path();
  // A first clean-up in the same minute got as far as moving "a.txt" and "b".
  write_text(dir / name / "a.txt", "first");
  // An empty folder matters here: a plain POSIX rename of a folder silently replaces an empty one
  // at the target. Whichever of the two entries is moved first, the error text is the same.
  fs::create_directories(dir / name / "b");
  write_text(dir / "a.txt", "second");
  fs::create_directories(dir / "b");

  auto answer = clean_workspace_folder(dir, "t", clock);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "File exists");
  EXPECT_EQ(read_text(dir / name / "a.txt"), "first");
  EXPECT_TRUE(fs::is_directory(dir / name / "b"));
  // A failed move ends the clean-up before seeding, so no starter file appears.
  EXPECT_FALSE(fs::exists(dir / "package.json"));
}

TEST_F(CleanUp, AnOldFilesFolderThatIsALinkIsNotMovedThrough) {
  fs::path dir = tmp.path() / "activity";
  fs::create_directories(tmp.path() / "outside");
  write_text(dir / "index.html", "mine");
  // Comes after the write above, which is what creates the activity folder. The link leads to a
  // real, empty folder, so following it would let the move succeed outside the activity.
  fs::create_directory_symlink(tmp.path() / "outside", dir / name);

  auto answer = clean_workspace_folder(dir, "t", clock);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), "File exists");
  EXPECT_EQ(read_text(dir / "index.html"), "mine");
  EXPECT_TRUE(fs::is_empty(tmp.path() / "outside"));
}

TEST_F(CleanUp, AMissingFolderFailsWithTheSystemsText) {
  write_text(tmp.path() / "file", "x");
  // The path exists but is a regular file. The wording of the error is left open; it just must not
  // be empty.
  auto answer = clean_workspace_folder(tmp.path() / "file", "t", clock);
  ASSERT_FALSE(answer.has_value());
  EXPECT_FALSE(answer.error().empty());
}

}  // namespace
}  // namespace vornix::workspace
