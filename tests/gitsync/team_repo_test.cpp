#include "gitsync/team_repo.hpp"

#include <fstream>

#include "gitsync/staging.hpp"
#include "support.hpp"
#include "support/small_disk.hpp"

namespace vornix::gitsync {
namespace {

using test::git;
using test::read_file;

class GitRepo : public test::GitFixture {};

constexpr std::string_view kBlock =
    ".venv/\nvenv/\nnode_modules/\n__pycache__/\ndist/\nbuild/\n.next/\n.cache/\n*.log\n.data/\n.vornix/\n.env*\n";

TEST_F(GitRepo, EmptyFolderBecomesTeamRepositoryAndSecondCallChangesNothing) {
  auto dir = folder("a");
  auto repo = ensure_team_repo(dir.string(), "http://h/team.git");
  ASSERT_TRUE(repo) << repo.error();
  repo->reset();
  EXPECT_EQ(read_file(dir / ".git" / "HEAD"), "ref: refs/heads/main\n");
  EXPECT_EQ(git(dir, {"remote", "get-url", "origin"}), "http://h/team.git");
  EXPECT_EQ(read_file(dir / ".gitignore"), kBlock);
  std::string exclude = read_file(dir / ".git" / "info" / "exclude");
  EXPECT_TRUE(exclude.ends_with("\n# vornix\n" + std::string(kBlock))) << exclude;

  auto before_config = read_file(dir / ".git" / "config");
  ASSERT_TRUE(ensure_team_repo(dir.string(), "http://h/team.git"));
  EXPECT_EQ(read_file(dir / ".git" / "info" / "exclude"), exclude);
  EXPECT_EQ(read_file(dir / ".git" / "config"), before_config);
}

TEST_F(GitRepo, FolderInsideAnotherRepositoryGetsItsOwn) {
  auto outer = folder("outer");
  git(outer, {"init", "-q"});
  auto inner = outer / "inner";
  std::filesystem::create_directories(inner);
  ASSERT_TRUE(ensure_team_repo(inner.string(), "http://h/t.git"));
  EXPECT_TRUE(std::filesystem::is_directory(inner / ".git"));
  EXPECT_EQ(test::git_cli({"remote"}, outer).out, "");
}

TEST_F(GitRepo, HeadMovedToMainAndOriginRetargetedWithoutTouchingFiles) {
  auto dir = folder("b");
  git(dir, {"init", "-q", "-b", "work"});
  std::filesystem::path f = dir / "x.txt";
  std::ofstream(f) << "one";
  git(dir, {"add", "x.txt"});
  git(dir, {"commit", "-qm", "c"});
  git(dir, {"checkout", "-q", "--detach"});
  std::ofstream(f) << "edited";
  git(dir, {"remote", "add", "origin", "http://old/x.git"});
  std::ofstream(dir / ".gitignore") << "";  // the student's own, even if it ignores nothing

  ASSERT_TRUE(ensure_team_repo(dir.string(), "http://new/y.git"));
  EXPECT_EQ(read_file(dir / ".git" / "HEAD"), "ref: refs/heads/main\n");
  EXPECT_EQ(git(dir, {"remote"}), "origin");
  EXPECT_EQ(git(dir, {"remote", "get-url", "origin"}), "http://new/y.git");
  EXPECT_EQ(read_file(f), "edited");
  EXPECT_EQ(read_file(dir / ".gitignore"), "");
}

// A full disk: the starter .gitignore and the exclude block are written whole or not at all, and
// the student's own exclude lines stay. Left empty or cut short, neither was written again later.
TEST_F(GitRepo, AFullDiskLeavesTheIgnoreFilesAsTheyWere) {
  test::SmallDisk disk(folder("disk"), 1 << 20);
  if (!disk.ready()) GTEST_SKIP() << "no small disk here: " << disk.why();
  auto dir = folder("disk/act");
  git(dir, {"init", "-q", "-b", "main"});
  git(dir, {"remote", "add", "origin", "http://h/team.git"});
  const auto exclude = dir / ".git" / "info" / "exclude";
  std::ofstream(exclude, std::ios::trunc) << "secret-notes.txt\n";
  ASSERT_TRUE(disk.leave(0));

  auto refused = ensure_team_repo(dir.string(), "http://h/team.git");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ".gitignore: No space left on device");
  EXPECT_FALSE(std::filesystem::exists(dir / ".gitignore"));
  std::ofstream(dir / ".gitignore") << "";  // the student's own (empty): the exclude file comes next
  refused = ensure_team_repo(dir.string(), "http://h/team.git");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "info/exclude: No space left on device");
  EXPECT_EQ(read_file(exclude), "secret-notes.txt\n");

  disk.free_all();
  std::filesystem::remove(dir / ".gitignore");
  ASSERT_TRUE(ensure_team_repo(dir.string(), "http://h/team.git"));
  EXPECT_EQ(read_file(dir / ".gitignore"), kBlock);
  EXPECT_EQ(read_file(exclude), "secret-notes.txt\n# vornix\n" + std::string(kBlock));
}

// The exclude file is the student's, in whatever their editor saved: a Korean comment in CP949 is
// not UTF-8. Its lines stay, byte for byte, and the team's commit still leaves out what they name.
TEST_F(GitRepo, AnExcludeFileThatIsNotUtf8KeepsItsLines) {
  auto dir = folder("e");
  ASSERT_TRUE(ensure_team_repo(dir.string(), "http://h/team.git"));
  const auto exclude = dir / ".git" / "info" / "exclude";
  const std::string own = "# \xba\xf1\xb9\xd0 \xc6\xc4\xc0\xcf\nsecret-notes.txt\n";  // "# 비밀 파일" in CP949
  std::ofstream(exclude, std::ios::binary | std::ios::trunc) << own;
  std::ofstream(dir / "secret-notes.txt") << "password\n";
  std::ofstream(dir / "app.js") << "1\n";

  auto repo = ensure_team_repo(dir.string(), "http://h/team.git");
  ASSERT_TRUE(repo) << repo.error();
  EXPECT_EQ(read_file(exclude), own + "# vornix\n" + std::string(kBlock));
  ASSERT_TRUE(commit_all(repo->get(), {}, "save"));
  EXPECT_EQ(git(dir, {"ls-tree", "--name-only", "HEAD"}), ".gitignore\napp.js");

  ASSERT_TRUE(ensure_team_repo(dir.string(), "http://h/team.git"));  // marker found: unchanged
  EXPECT_EQ(read_file(exclude), own + "# vornix\n" + std::string(kBlock));
}

TEST_F(GitRepo, EmptyTeamAddressIsRefusedBeforeAnythingIsMade) {
  auto dir = folder("c");
  auto repo = ensure_team_repo(dir.string(), "");
  ASSERT_FALSE(repo);
  EXPECT_EQ(repo.error(), "remote: no team repository address");
  EXPECT_FALSE(std::filesystem::exists(dir / ".git"));
}

TEST(GitRepoExclude, MarkerAddedOnceOnItsOwnLine) {
  struct Case {
    std::string_view old_text;
    std::optional<std::string> expected;
  };
  const std::string block(kBlock);
  const Case cases[] = {
      {"", "# vornix\n" + block},
      {"*.tmp\n", "*.tmp\n# vornix\n" + block},
      {"*.tmp", "*.tmp\n# vornix\n" + block},  // no final line feed: one is added first
      {"x # vornix y\n", std::nullopt},        // mentioned anywhere: left alone
  };
  for (const auto& c : cases) EXPECT_EQ(merged_exclude(c.old_text), c.expected) << c.old_text;
}

}  // namespace
}  // namespace vornix::gitsync
