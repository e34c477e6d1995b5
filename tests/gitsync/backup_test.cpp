/*
 * Runs the backup and discard code on real repositories and checks the outcome with the git
 * command line, so a wrong ref, tree or parent shows up independently of libgit2. A folder gets
 * its commits, is changed on disk, and is then handed to discard_job or backup_worktree;
 * write_backup_ref is also called directly. A backup is found through a ref under
 * refs/vornix/backup/ whose number comes from a clock, so tests that check such numbers pass a
 * FakeClock.
 */
#include "gitsync/backup.hpp"

#include <fstream>

#include "gitsync/team_repo.hpp"
#include "support.hpp"

namespace vornix::gitsync {
namespace {

using test::git;
using test::read_file;
using test::rev;

class GitBackup : public test::GitFixture {
 protected:
  // A repository with one commit holding a.txt ("tip") and the generated .gitignore untracked.
  std::filesystem::path committed_folder(const std::string& name) {
    auto dir = folder(name);
    EXPECT_TRUE(ensure_team_repo(dir.string(), "http://h/t.git"));
    std::ofstream(dir / "a.txt") << "tip";
    git(dir, {"add", "a.txt"});
    git(dir, {"commit", "-qm", "tip"});
    return dir;
  }
  // for-each-ref sorts by refname, so with zero-padded numbers the last element is the highest
  // one; the pruning test relies on that.
  std::vector<std::string> backup_refs(const std::filesystem::path& dir) {
    std::string all = git(dir, {"for-each-ref", "--format=%(refname)", "refs/vornix/backup/"});
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < all.size()) {
      // The last line may lack a newline: for "a\nb" the first pass takes "a" and moves start to
      // 2, the second finds no newline, takes "b" and stops. Empty output gives an empty vector.
      auto end = all.find('\n', start);
      out.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out;
  }
  Repo open(const std::filesystem::path& dir) {
    Repo repo;
    EXPECT_EQ(open_repo_exact(repo, dir.string()), 0);
    return repo;
  }
};

TEST_F(GitBackup, DiscardOnUnbornOrCleanFolder) {
  auto unborn = folder("u");
  ASSERT_TRUE(ensure_team_repo(unborn.string(), "http://h/t.git"));
  std::ofstream(unborn / "new.txt") << "x";
  // An unborn branch has no commit to go back to, so new.txt must stay on disk: no backup holds
  // it.
  auto none = discard_job({unborn.string(), "m"});
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->head);
  EXPECT_FALSE(none->backup);
  EXPECT_TRUE(std::filesystem::exists(unborn / "new.txt"));

  auto dir = committed_folder("c");
  // The generated .gitignore would otherwise show as untracked and the folder would not be clean.
  git(dir, {"add", ".gitignore"});
  git(dir, {"commit", "-qm", "ignore"});
  auto clean = discard_job({dir.string(), "m"});
  ASSERT_TRUE(clean) << clean.error();
  EXPECT_EQ(clean->head, rev(dir, "HEAD"));
  EXPECT_FALSE(clean->backup);
  EXPECT_EQ(clean->fingerprint, kNoFingerprint);
  EXPECT_TRUE(backup_refs(dir).empty());
}

TEST_F(GitBackup, ModifiedFileIsBackedUpThenRestoredAndUntrackedFilesDiscarded) {
  auto dir = committed_folder("m");
  std::ofstream(dir / "a.txt") << "student edit";
  // Above the size limit, so no backup commit can take it in; the discard must therefore leave it
  // alone.
  test::sparse_file(dir / "big.mov", 60'000'000);
  std::filesystem::create_directories(dir / "x" / "y");
  std::ofstream(dir / "x" / "y" / "new.txt") << "new";
  auto tip = rev(dir, "HEAD");

  auto out = discard_job({dir.string(), "before discard"});
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(out->backup);
  EXPECT_EQ(out->head, tip);
  auto refs = backup_refs(dir);
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(rev(dir, refs[0]), *out->backup);
  EXPECT_EQ(git(dir, {"show", *out->backup + ":a.txt"}), "student edit");
  EXPECT_EQ(git(dir, {"rev-parse", *out->backup + "^"}), tip);
  EXPECT_EQ(git(dir, {"log", "-1", "--format=%an <%ae> %B", *out->backup}),
            "Vornix <noreply@vornix.example> before discard");

  EXPECT_EQ(read_file(dir / "a.txt"), "tip");
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));        // file, then its empty folders
  EXPECT_FALSE(std::filesystem::exists(dir / ".gitignore"));  // generated, untracked, unchanged
  EXPECT_TRUE(std::filesystem::exists(dir / "big.mov"));   // too large: never deleted
  EXPECT_EQ(git(dir, {"status", "--porcelain"}), "?? big.mov");
}

TEST_F(GitBackup, NothingWorthSavingGivesNoBackup) {
  auto dir = committed_folder("n");
  // The base (the team's commit) is one ahead and holds b.txt; the folder has the same b.txt
  // untracked, the generated .gitignore and a too large file.
  std::ofstream(dir / "b.txt") << "b";
  git(dir, {"add", "b.txt"});
  git(dir, {"commit", "-qm", "base"});
  auto base = rev(dir, "HEAD");
  // The hard reset deletes b.txt along with the commit, hence the second write: the same bytes as
  // in the base, but now untracked.
  git(dir, {"reset", "-q", "--hard", "HEAD~1"});
  std::ofstream(dir / "b.txt") << "b";
  test::sparse_file(dir / "big.bin", 52'428'801);
  auto repo = open(dir);
  git_oid base_id;
  git_oid_fromstr(&base_id, base.c_str());
  auto out = backup_worktree(repo.get(), base_id, "m");
  ASSERT_TRUE(out) << out.error();
  EXPECT_FALSE(*out);
  // Same path and same length as the base's file, one byte, so only its content tells that it
  // needs saving.
  std::ofstream(dir / "b.txt") << "c";
  out = backup_worktree(repo.get(), base_id, "m");
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(*out);
}

TEST_F(GitBackup, CleanFolderAheadOfBaseRecordsItsTip) {
  auto dir = committed_folder("t");
  auto base = rev(dir, "HEAD");
  std::ofstream(dir / "b.txt") << "b";
  // Takes in the .gitignore too, so nothing stays uncommitted and the one thing the base lacks is
  // the commit itself.
  git(dir, {"add", "-A"});
  git(dir, {"commit", "-qm", "ahead"});
  auto repo = open(dir);
  git_oid base_id;
  git_oid_fromstr(&base_id, base.c_str());
  auto out = backup_worktree(repo.get(), base_id, "m");
  ASSERT_TRUE(out && *out);
  EXPECT_EQ(oid_hex(**out), rev(dir, "HEAD"));
  EXPECT_EQ(rev(dir, backup_refs(dir).at(0)), rev(dir, "HEAD"));
}

TEST_F(GitBackup, NamesNeverCollideOrSortBeforeTheNewestAndTwentyAreKept) {
  auto dir = committed_folder("r");
  auto repo = open(dir);
  auto tip = *resolve_ref(repo.get(), kMainRef);
  FakeClock clock(std::chrono::system_clock::time_point(std::chrono::milliseconds(5)));
  ASSERT_TRUE(write_backup_ref(repo.get(), tip, clock));
  ASSERT_TRUE(write_backup_ref(repo.get(), tip, clock));  // same millisecond
  EXPECT_EQ(backup_refs(dir), (std::vector<std::string>{"refs/vornix/backup/0000000000005",
                                                        "refs/vornix/backup/0000000000006"}));
  for (int i = 0; i < 25; ++i) {
    clock.advance(std::chrono::milliseconds(1000));
    ASSERT_TRUE(write_backup_ref(repo.get(), tip, clock));
  }
  auto refs = backup_refs(dir);
  // 27 backups were written: 5, 6, then 1005 to 25005 in steps of 1000; seven have been pruned.
  ASSERT_EQ(refs.size(), 20u);
  std::string newest = refs.back();
  // A clock set back: the new backup still sorts last and survives the pruning.
  FakeClock back(std::chrono::system_clock::time_point(std::chrono::milliseconds(1)));
  ASSERT_TRUE(write_backup_ref(repo.get(), tip, back));
  refs = backup_refs(dir);
  ASSERT_EQ(refs.size(), 20u);
  // The number follows the highest one present, not the clock: 25005 is there, so a clock at 1 ms
  // still gives 25006.
  EXPECT_EQ(refs.back(), backup_ref_name(std::stoull(newest.substr(kBackupRefPrefix.size())) + 1));
  // The leading zeros make text order equal number order; without them 10 would sort before 5.
  EXPECT_EQ(backup_ref_name(5), "refs/vornix/backup/0000000000005");
}

TEST_F(GitBackup, GrownTrackedFileIsKeptAsideBeforeTheForcedCheckout) {
  auto dir = committed_folder("g");
  test::sparse_file(dir / "a.txt", 52'428'801);
  // Opening with in | out does not truncate, so nine bytes change and the length stays above the
  // limit. A plain ofstream would cut the file to nine bytes, and the test would miss the
  // oversized case.
  std::ofstream(std::filesystem::path(dir / "a.txt"), std::ios::in | std::ios::out) << "new bytes";
  FakeClock clock(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'000)));
  auto out = discard_job({dir.string(), "m"}, clock);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(read_file(dir / "a.txt"), "tip");
  // The folder name is the fake clock's milliseconds. Lying below .git, the copy does not show up
  // as untracked.
  ASSERT_EQ(out->oversized, std::vector<std::string>{".git/vornix-oversized/1700000000000/a.txt"});
  EXPECT_TRUE(read_file(dir / out->oversized[0]).starts_with("new bytes"));
}

}  // namespace
}  // namespace vornix::gitsync
