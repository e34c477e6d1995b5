/*
 * Stages and commits real folders, then asks the git program what ended up in the index, the tree
 * and the log. Each fixture test opens its folder with ensure_team_repo first, which also puts a
 * starter .gitignore there, so that file shows up in commits unless a test removes it. stage_all
 * decides what enters the index and commit_all turns the folder into a commit, or reports success
 * without one when the tree is unchanged.
 */
#include "gitsync/staging.hpp"

#include <fstream>

#include "gitsync/team_repo.hpp"
#include "support.hpp"

namespace vornix::gitsync {
namespace {

using test::git;

class GitStage : public test::GitFixture {
 protected:
  // EXPECT_TRUE does not end the test, so a failed open is recorded and an empty Repo is returned
  // instead of dereferencing the error.
  Repo open(const std::filesystem::path& dir) {
    auto repo = ensure_team_repo(dir.string(), "http://h/t.git");
    EXPECT_TRUE(repo) << repo.error();
    return repo ? std::move(*repo) : Repo();
  }
  bool in_index(const std::filesystem::path& dir, const std::string& path) {
    auto files = tracked(dir);
    return std::find(files.begin(), files.end(), path) != files.end();
  }
};

TEST_F(GitStage, SizeLimitHoldsBackOnlyLargerRegularFiles) {
  auto dir = folder("a");
  auto repo = open(dir);
  // The limit is 50 * 1024 * 1024 = 52,428,800 bytes and is inclusive: this file is staged, and
  // the one a single byte larger is held back.
  test::sparse_file(dir / "exact.bin", 52'428'800);
  test::sparse_file(dir / "over.bin", 52'428'801);
  std::filesystem::create_symlink("over.bin", dir / "link.bin");
  ASSERT_TRUE(stage_all(repo.get()));
  EXPECT_TRUE(in_index(dir, "exact.bin"));
  EXPECT_FALSE(in_index(dir, "over.bin"));
  EXPECT_TRUE(in_index(dir, "link.bin"));  // a link is staged as a link

  auto made = commit_all(repo.get(), {}, "first");
  ASSERT_TRUE(made && *made);
  EXPECT_EQ(git(dir, {"ls-tree", "--name-only", "HEAD"}), ".gitignore\nexact.bin\nlink.bin");
}

TEST_F(GitStage, TrackedFileThatGrowsKeepsItsOldVersionUntilDeleted) {
  auto dir = folder("b");
  auto repo = open(dir);
  std::ofstream(dir / "video.mp4") << "small";
  ASSERT_TRUE(stage_all(repo.get()));
  // ls-files -s prints the mode and blob id, so an equal line later proves that the index still
  // holds the small version.
  std::string staged = git(dir, {"ls-files", "-s", "video.mp4"});
  test::sparse_file(dir / "video.mp4", 60'000'000);
  ASSERT_TRUE(stage_all(repo.get()));
  EXPECT_EQ(git(dir, {"ls-files", "-s", "video.mp4"}), staged);
  std::filesystem::remove(dir / "video.mp4");
  ASSERT_TRUE(stage_all(repo.get()));
  EXPECT_FALSE(in_index(dir, "video.mp4"));
}

TEST_F(GitStage, NestedClonesLoseTheirGitToTheStoreButSkipFoldersAreNotScanned) {
  auto dir = folder("c");
  auto repo = open(dir);
  auto tool = dir / "lib" / "tool";
  std::filesystem::create_directories(tool);
  git(tool, {"init", "-q"});
  std::ofstream(tool / "tool.js") << "x";
  std::filesystem::create_directories(dir / "app" / "site");
  std::ofstream(dir / "app" / "site" / ".git") << "gitdir: /elsewhere\n";  // a work-tree link file
  std::ofstream(dir / "app" / "site" / "index.html") << "<p>";
  std::filesystem::create_directories(dir / "node_modules" / "pkg" / ".git");

  // A fixed clock makes the store names predictable: slashes become underscores and the
  // milliseconds follow, so lib/tool is kept as lib_tool-1700000000123.
  FakeClock clock(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123)));
  ASSERT_TRUE(stage_all(repo.get(), clock));
  auto store = dir / ".git" / "vornix-nested";
  EXPECT_TRUE(std::filesystem::is_directory(store / "lib_tool-1700000000123"));
  EXPECT_TRUE(std::filesystem::is_regular_file(store / "app_site-1700000000123"));
  EXPECT_FALSE(std::filesystem::exists(tool / ".git"));
  EXPECT_TRUE(std::filesystem::exists(dir / "node_modules" / "pkg" / ".git"));
  EXPECT_TRUE(in_index(dir, "lib/tool/tool.js"));
  EXPECT_TRUE(in_index(dir, "app/site/index.html"));
  EXPECT_EQ(nested_store_name("a\\b/c"), "a_b_c");
}

TEST_F(GitStage, UnreadableFolderEndsTheScanQuietly) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  auto dir = folder("d");
  auto repo = open(dir);
  std::filesystem::create_directories(dir / "locked");
  std::ofstream(dir / "ok.txt") << "x";
  std::filesystem::permissions(dir / "locked", std::filesystem::perms::none);
  auto index = stage_all(repo.get());
  // Access is given back before the first ASSERT, because a failed ASSERT returns at once and
  // would leave the folder locked.
  std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_all);
  ASSERT_TRUE(index) << index.error();
  EXPECT_TRUE(in_index(dir, "ok.txt"));
}

TEST_F(GitStage, CommitOnlyWhenTheTreeChanged) {
  auto dir = folder("e");
  auto repo = open(dir);
  // Without the starter file nothing is left to commit: debug.log is still ignored through the
  // *.log line in .git/info/exclude.
  std::filesystem::remove(dir / ".gitignore");
  std::ofstream(dir / "debug.log") << "ignored";
  // Only ignored files: a first commit with an empty tree and no parent.
  auto first = commit_all(repo.get(), {"  ", ""}, "first");
  ASSERT_TRUE(first && *first) << (first ? "" : first.error());
  EXPECT_EQ(git(dir, {"cat-file", "-p", "HEAD^{tree}"}), "");
  // A blank name and address fall back to the Vornix signature. %P prints nothing for a commit
  // without parents, hence the trailing space.
  EXPECT_EQ(git(dir, {"log", "-1", "--format=%an <%ae> %P"}), "Vornix <noreply@vornix.example> ");
  auto again = commit_all(repo.get(), {}, "again");
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(git(dir, {"rev-list", "--count", "HEAD"}), "1");

  std::ofstream(dir / "a.txt") << "a";
  auto second = commit_all(repo.get(), {" Kim ", " kim@example.com "}, "second");
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(git(dir, {"log", "-1", "--format=%an <%ae> %s"}), "Kim <kim@example.com> second");
  EXPECT_EQ(git(dir, {"rev-parse", "HEAD^"}), oid_hex(**first));
}

TEST(GitSignature, NulIsRefused) {
  // The explicit length of 3 keeps the NUL inside the string; built from the bare literal it would
  // end after "a".
  auto sig = vornix_signature({std::string("a\0b", 3), ""});
  ASSERT_FALSE(sig);
  EXPECT_EQ(sig.error(), "signature: data contained a nul byte that could not be represented as a string");
}

}  // namespace
}  // namespace vornix::gitsync
