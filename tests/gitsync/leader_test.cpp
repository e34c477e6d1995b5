/*
 * Drives leader_save_job, which commits the folder and pushes it to the team's main, from folders
 * in different states. With sync_first the job compares with the server first and may back up the
 * folder and reset it to the team's commit; the plain saves go on to commit and push. Whether a
 * reset happens depends on what earlier calls left behind, such as the role file and the origin
 * address, so the order of saves within a test matters.
 */
#include "gitsync/leader.hpp"

#include <fstream>
#include <map>

#include "gitsync/follower.hpp"
#include "support.hpp"

namespace vornix::gitsync {
namespace {

using test::git;
using test::read_file;
using test::rev;

class GitLeader : public test::GitFixture {
 protected:
  Result<SaveOutcome> save(const std::filesystem::path& dir, bool sync_first, CommitMode mode = CommitMode::always,
                           std::uint64_t expected = 0, const std::string& team = "team") {
    LeaderSaveInput in;
    in.mode = mode;
    in.expected_fingerprint = expected;
    in.job = job(dir, team);
    in.title = "Team App";
    in.sync_first = sync_first;
    return leader_save_job(in);
  }
  std::string subject(const std::filesystem::path& dir) { return git(dir, {"log", "-1", "--format=%s"}); }
};

TEST_F(GitLeader, FirstSaveIntoEmptyTeamThenFollowerGetsTheSameFolder) {
  backend.add_repo("team");
  auto dir = folder("lead");
  std::ofstream(dir / "index.html") << "<h1>hi</h1>";
  std::filesystem::create_directories(dir / "src");
  std::ofstream(dir / "src" / "app.js") << "app";
  auto out = save(dir, true);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(subject(dir), "Initial commit");
  EXPECT_EQ(backend.main_head("team"), *out->head);
  EXPECT_EQ(rev(dir, "refs/remotes/origin/main"), *out->head);
  EXPECT_EQ(read_file(dir / ".git" / "vornix-role"), "leader");

  auto follower = folder("follow");
  auto synced = follower_sync_job({job(follower), "Team App"});
  ASSERT_TRUE(synced) << synced.error();
  EXPECT_EQ(synced->head, out->head);
  for (auto rel : {"index.html", "src/app.js", ".gitignore"})
    EXPECT_EQ(read_file(follower / rel), read_file(dir / rel));
  EXPECT_EQ(git(follower, {"status", "--porcelain"}), "");
}

TEST_F(GitLeader, TeamMoveIntoEmptyTeamWritesTheStarter) {
  backend.add_repo("old");
  backend.add_repo("team");
  auto dir = folder("m");
  std::ofstream(dir / "old.txt") << "old";
  // Gives the folder an origin and a commit in the old team; the next save names another team and
  // so becomes a move.
  ASSERT_TRUE(save(dir, true, CommitMode::always, 0, "old"));
  auto out = save(dir, true);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(subject(dir), "Initial commit");
  EXPECT_FALSE(std::filesystem::exists(dir / "old.txt"));
  // ls-tree reads the commit, not the folder: the starter must have been committed, not just
  // written.
  EXPECT_NE(git(dir, {"ls-tree", "--name-only", "HEAD", "package.json"}), "");
  EXPECT_NE(git(dir, {"for-each-ref", "refs/vornix/backup/"}), "");
}

TEST_F(GitLeader, SyncFirstResetsAFormerFollowerOrAnOutrunLeaderButKeepsUnpushedWork) {
  backend.add_repo("team");
  auto other = folder("other");
  std::ofstream(other / "a.txt") << "team";
  ASSERT_TRUE(save(other, true));

  // A former follower whose branch equals the team's: reset all the same, edits backed up.
  auto dir = folder("me");
  // Leaves "follower" in the role file, which makes the next save reset a branch that already
  // equals the team's.
  ASSERT_TRUE(follower_sync_job({job(dir), "t"}));
  std::ofstream(dir / "a.txt") << "mine";
  auto out = save(dir, true);
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(out->backup);
  EXPECT_EQ(read_file(dir / "a.txt"), "team");
  // After the reset the folder equals the team's commit, so there is nothing to commit.
  EXPECT_FALSE(out->committed);

  // Still the leader, one unpushed commit on top of the team's: no reset, pushed.
  std::ofstream(dir / "a.txt") << "leader work";
  // The save above has made this folder a leader's, so being ahead of the team now means work to
  // push, not drift to discard.
  git(dir, {"commit", "-qam", "local"});
  out = save(dir, true);
  ASSERT_TRUE(out) << out.error();
  EXPECT_FALSE(out->backup);
  EXPECT_EQ(backend.main_head("team"), rev(dir, "HEAD"));

  // Another laptop pushed in between: backed up and reset before the save.
  ASSERT_TRUE(save(other, true));  // the other laptop takes the team's commit...
  std::ofstream(other / "b.txt") << "b";
  ASSERT_TRUE(save(other, false));  // ...and pushes on top of it
  // The server now holds b.txt, which this folder's branch lacks; the edit makes sure there is
  // something to back up.
  std::ofstream(dir / "a.txt") << "unsaved";
  out = save(dir, true);
  ASSERT_TRUE(out) << out.error();
  EXPECT_TRUE(out->backup);
  EXPECT_EQ(read_file(dir / "b.txt"), "b");
  EXPECT_EQ(read_file(dir / "a.txt"), "leader work");
}

TEST_F(GitLeader, PlainSaveFollowsTheMode) {
  backend.add_repo("team");
  auto dir = folder("p");
  // Uses up the initial commit, so the next one gets the ordinary subject.
  ASSERT_TRUE(save(dir, true));
  std::ofstream(dir / "x.txt") << "x";
  auto held = save(dir, false, CommitMode::never);
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->held_back);
  // Passing back the fingerprint of the held save means: commit only if the folder is still as it
  // was then.
  auto saved = save(dir, false, CommitMode::if_unchanged, held->fingerprint);
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_TRUE(saved->committed);
  EXPECT_EQ(subject(dir), "Save changes");
  EXPECT_EQ(backend.main_head("team"), *saved->committed);
}

}  // namespace
}  // namespace vornix::gitsync
