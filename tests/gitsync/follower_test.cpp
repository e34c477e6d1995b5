/*
 * Exercises the follower side, where the team's main wins over whatever the folder holds. A second
 * clone pushes commits directly into the bare repository; follower_sync_job then fetches them over
 * HTTP and brings the folder to that commit, saving differing local content as a backup first. A
 * change of team is recognised by the origin address kept in the repository, so tests for it sync
 * or prepare the same folder twice with different addresses.
 */
#include "gitsync/follower.hpp"

#include <fstream>
#include <map>

#include "gitsync/team_repo.hpp"
#include "support.hpp"

namespace vornix::gitsync {
namespace {

using test::git;
using test::read_file;
using test::rev;

class GitFollower : public test::GitFixture {
 protected:
  // Another laptop commits `files` on the team's main and pushes it straight into the bare
  // repository; answers the new commit.
  std::string team_commit(const std::string& team, const std::map<std::string, std::string>& files) {
    // One clone per team, reused by later calls, so a second commit builds on the first and its
    // push is a fast-forward.
    auto laptop = tmp / ("laptop-" + team);
    if (!std::filesystem::exists(laptop / ".git")) {
      git(tmp.path(), {"clone", "-q", backend.repo_path(team).string(), laptop.string()});
      // A clone of an empty repository starts on git's configured default branch, which need not
      // be main.
      git(laptop, {"checkout", "-q", "-B", "main"});
    }
    for (const auto& [path, text] : files) {
      std::filesystem::create_directories((laptop / path).parent_path());
      std::ofstream(laptop / path) << text;
    }
    git(laptop, {"add", "-A"});
    // git commit fails when nothing is staged, so `files` must differ from what the laptop already
    // holds.
    git(laptop, {"commit", "-qm", "team"});
    git(laptop, {"push", "-q", "origin", "main"});
    return rev(laptop, "HEAD");
  }
  Result<SaveOutcome> sync(const std::filesystem::path& dir, const std::string& team = "team") {
    return follower_sync_job({job(dir, team), "My App"});
  }
};

TEST_F(GitFollower, MirrorsTheTeamAndBacksUpLocalEdits) {
  backend.add_repo("team");
  auto c1 = team_commit("team", {{"app.js", "one"}});
  auto dir = folder("f");
  auto first = sync(dir);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->head, c1);
  EXPECT_FALSE(first->backup);
  EXPECT_EQ(read_file(dir / "app.js"), "one");
  EXPECT_EQ(read_file(dir / ".git" / "vornix-role"), "follower");

  // Up to date: fetch only.
  auto again = sync(dir);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->head, c1);
  EXPECT_FALSE(again->backup);

  // Local edits and an outdated branch: backed up, then the team's commit.
  std::ofstream(dir / "app.js") << "student";
  std::ofstream(dir / "mine.txt") << "mine";
  auto c2 = team_commit("team", {{"app.js", "two"}});
  auto out = sync(dir);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->head, c2);
  ASSERT_TRUE(out->backup);
  EXPECT_EQ(git(dir, {"show", *out->backup + ":app.js"}), "student");
  EXPECT_EQ(git(dir, {"log", "-1", "--format=%s", *out->backup}), "Local changes saved before syncing with the team");
  EXPECT_EQ(read_file(dir / "app.js"), "two");
  // A hard reset alone would leave an untracked file behind; the folder has to match the team's
  // commit, so this one goes too.
  EXPECT_FALSE(std::filesystem::exists(dir / "mine.txt"));
  EXPECT_EQ(rev(dir, "HEAD"), c2);

  // A local commit ahead of the team is reset all the same.
  std::ofstream(dir / "app.js") << "ahead";
  git(dir, {"commit", "-qam", "ahead"});
  out = sync(dir);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->head, c2);
  EXPECT_EQ(read_file(dir / "app.js"), "two");
}

TEST_F(GitFollower, EmptyTeamLeavesTheFolderAlone) {
  backend.add_repo("team");
  auto dir = folder("e");
  std::ofstream(dir / "notes.txt") << "mine";
  auto out = sync(dir);
  ASSERT_TRUE(out) << out.error();
  // The server's repository has no main yet, so there is no commit to report. Unlike after a team
  // move, no starter is written either.
  EXPECT_FALSE(out->head);
  EXPECT_EQ(read_file(dir / "notes.txt"), "mine");
  EXPECT_FALSE(std::filesystem::exists(dir / "package.json"));
}

TEST_F(GitFollower, TeamMoveSavesTheOldContentEmptiesTheFolderAndWritesTheStarter) {
  backend.add_repo("old");
  backend.add_repo("new");
  team_commit("old", {{"old.js", "old"}});
  auto dir = folder("m");
  ASSERT_TRUE(sync(dir, "old"));
  std::ofstream(dir / "edit.txt") << "unsaved";

  // Same folder, other address: the origin no longer matches the wanted one, which makes this sync
  // a move.
  auto out = sync(dir, "new");
  ASSERT_TRUE(out) << out.error();
  EXPECT_FALSE(out->head);
  EXPECT_EQ(git(dir, {"remote", "get-url", "origin"}), backend.url("new"));
  EXPECT_FALSE(std::filesystem::exists(dir / "old.js"));
  EXPECT_TRUE(std::filesystem::exists(dir / "package.json"));
  auto ref = git(dir, {"for-each-ref", "--format=%(refname)", "refs/vornix/backup/"});
  ASSERT_FALSE(ref.empty());
  // %P prints the parents. Nothing follows the space, so the backup is a root commit and does not
  // carry the old team's history along.
  EXPECT_EQ(git(dir, {"log", "-1", "--format=%s %P", ref}), "팀 이동 전 내용 ");
  EXPECT_EQ(git(dir, {"show", ref + ":edit.txt"}), "unsaved");
  EXPECT_EQ(read_file(dir / ".git" / "vornix-role"), "follower");
}

TEST_F(GitFollower, TeamMoveOfAnEmptyFolderMakesNoBackup) {
  auto dir = folder("z");
  ASSERT_TRUE(ensure_team_repo(dir.string(), "http://127.0.0.1:1/old.git"));
  // ensure_team_repo has written a .gitignore; with it gone the folder holds nothing to save.
  std::filesystem::remove(dir / ".gitignore");
  auto moved = retarget_team_repo(dir.string(), "http://127.0.0.1:1/new.git");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_TRUE(*moved);
  EXPECT_EQ(git(dir, {"for-each-ref", "refs/vornix/backup/"}), "");
  // No repository, or no origin: no team move.
  auto bare = folder("bare");
  // A plain false means there was nothing to move from; an empty address is an error instead.
  EXPECT_EQ(retarget_team_repo(bare.string(), "http://x/y.git"), false);
  EXPECT_EQ(retarget_team_repo(dir.string(), "").error(), "remote: no team repository address");
}

TEST_F(GitFollower, RoleFileWithLineEndIsKept) {
  auto dir = folder("r");
  auto repo = ensure_team_repo(dir.string(), "http://h/t.git");
  ASSERT_TRUE(repo);
  std::ofstream(dir / ".git" / "vornix-role") << "follower\n";
  EXPECT_EQ(read_role_file(repo->get()), "follower");
  // read_role_file drops the line end, so the role compares equal and the file keeps its bytes. A
  // different role replaces the whole content, newline included.
  write_role_file(repo->get(), "follower");
  EXPECT_EQ(read_file(dir / ".git" / "vornix-role"), "follower\n");
  write_role_file(repo->get(), "leader");
  EXPECT_EQ(read_file(dir / ".git" / "vornix-role"), "leader");
}

TEST_F(GitFollower, UnreachableServerFailsTheFetchAndChangesNothing) {
  auto dir = folder("x");
  std::ofstream(dir / "keep.txt") << "k";
  auto j = job(dir);
  // A port nobody listens on refuses the connection at once, so the test does not wait for a
  // timeout.
  j.remote_url = "http://127.0.0.1:" + std::to_string(test::closed_loopback_port()) + "/team.git";
  auto out = follower_sync_job({j, "t"});
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().starts_with("fetch: ")) << out.error();
  EXPECT_EQ(read_file(dir / "keep.txt"), "k");
}

}  // namespace
}  // namespace vornix::gitsync
