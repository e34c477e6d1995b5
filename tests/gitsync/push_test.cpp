/*
 * Covers the last leg of sharing work: commit_and_push commits the folder's changes and pushes
 * main to an HTTP test server, and finish_order_job does the same as a whole job. The mode decides
 * whether new changes are committed, while commits already made are pushed regardless. Results are
 * read at both ends, the server's main and the folder's own refs, since a failed push must keep
 * the local commit without creating origin/main.
 */
#include "gitsync/push.hpp"

#include <fstream>

#include "gitsync/team_repo.hpp"
#include "support.hpp"

namespace vornix::gitsync {
namespace {

using test::git;
using test::rev;

class GitPush : public test::GitFixture {
 protected:
  Repo open(const std::filesystem::path& dir, const std::string& team = "team") {
    auto repo = ensure_team_repo(dir.string(), backend.url(team));
    EXPECT_TRUE(repo) << repo.error();
    // EXPECT lets the test go on after a failure, so an empty Repo is returned instead of reading
    // a value that is not there.
    return repo ? std::move(*repo) : Repo();
  }
  Result<SaveOutcome> save(git_repository* repo, CommitMode mode = CommitMode::always, std::uint64_t expected = 0,
                           std::vector<std::string> headers = {}) {
    return commit_and_push(repo, headers, {"Kim", "kim@example.com"}, "msg", mode, expected);
  }
};

TEST_F(GitPush, FirstShareCreatesTrackingRefThenCleanFolderDoesNothing) {
  backend.add_repo("team");
  auto dir = folder("a");
  std::ofstream(dir / "app.js") << "1";
  FinishOrderInput in{job(dir), "order one"};
  auto first = finish_order_job(in);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(first->committed);
  EXPECT_EQ(first->head, first->committed);
  EXPECT_EQ(backend.main_head("team"), *first->head);
  EXPECT_EQ(rev(dir, "refs/remotes/origin/main"), *first->head);
  EXPECT_EQ(git(dir, {"log", "-1", "--format=%s"}), "order one");

  // Counted before the repository is opened, so the comparison below covers open as well as save:
  // neither may contact the server.
  auto requests = server.request_count();
  auto repo = open(dir);
  auto clean = save(repo.get());
  ASSERT_TRUE(clean) << clean.error();
  EXPECT_FALSE(clean->held_back);
  EXPECT_EQ(clean->fingerprint, 0u);
  EXPECT_FALSE(clean->committed);
  EXPECT_EQ(server.request_count(), requests);  // no push
}

TEST_F(GitPush, OversizedFileIsListedNotCommitted) {
  backend.add_repo("team");
  auto dir = folder("b");
  auto repo = open(dir);
  // Commits the generated .gitignore, so that the video is the one status entry left for the
  // fingerprint to count.
  ASSERT_TRUE(save(repo.get()));
  test::sparse_file(dir / "video" / "intro.mp4", 60'000'000);
  auto out = save(repo.get());
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(out->oversized, std::vector<std::string>{"video/intro.mp4"});
  EXPECT_FALSE(out->committed);
  EXPECT_EQ(out->fingerprint, 1u);  // the number of status entries
}

TEST_F(GitPush, ModesNeverAndIfUnchanged) {
  backend.add_repo("team");
  auto dir = folder("c");
  auto repo = open(dir);
  std::ofstream(dir / "a.txt") << "a";
  // An unpushed commit goes out even when the mode holds the new changes back.
  auto made = save(repo.get(), CommitMode::never);
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->held_back);
  EXPECT_FALSE(made->committed);
  auto fp = made->fingerprint;

  auto same = save(repo.get(), CommitMode::if_unchanged, fp);
  ASSERT_TRUE(same) << same.error();
  EXPECT_FALSE(same->held_back);
  ASSERT_TRUE(same->committed);
  EXPECT_EQ(backend.main_head("team"), *same->committed);

  std::ofstream(dir / "a.txt") << "ab";
  auto first_fp = save(repo.get(), CommitMode::never);
  ASSERT_TRUE(first_fp);
  // Still one changed path, so a count of entries alone would miss this; the file's own state has
  // to enter the fingerprint.
  std::ofstream(dir / "a.txt") << "abc";  // one more byte: another fingerprint
  auto changed = save(repo.get(), CommitMode::if_unchanged, first_fp->fingerprint);
  ASSERT_TRUE(changed);
  EXPECT_TRUE(changed->held_back);
  EXPECT_NE(changed->fingerprint, first_fp->fingerprint);

  // A local commit the server lacks is pushed by the next save, whatever the mode.
  git(dir, {"commit", "-qam", "local"});
  // The tree is clean now, so the mode has no changes to hold back, and the commit made by git
  // itself still goes out.
  auto pushed = save(repo.get(), CommitMode::never);
  ASSERT_TRUE(pushed) << pushed.error();
  EXPECT_EQ(backend.main_head("team"), rev(dir, "HEAD"));
}

TEST_F(GitPush, ServerFailuresKeepTheLocalCommitAndTrackingRef) {
  struct Case {
    std::string team;
    test::GitRepoOptions options;
    std::string error_start;
  };
  std::vector<Case> cases = {
      {"hooked", {.refuse_updates = true}, "push: refused (hook declined)"},
      {"cut", {.cut_push = true}, "push: "},
      {"locked", {.required_cookie = "sid=1"}, "push: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.team);
    backend.add_repo(c.team, c.options);
    auto dir = folder(c.team);
    auto repo = open(dir, c.team);
    // No header is passed, which is what makes the team with a required cookie fail.
    auto out = save(repo.get());
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().starts_with(c.error_start)) << out.error();
    // The hook's refusal is compared in full; for the other two cases the prefix is enough.
    if (c.team == "hooked") {
      EXPECT_EQ(out.error(), c.error_start);
    }
    EXPECT_NE(rev(dir, "refs/heads/main"), "");
    // rev gives an empty string for a missing ref. A tracking ref here would claim that the server
    // has a commit it did not get.
    EXPECT_EQ(rev(dir, "refs/remotes/origin/main"), "");
    EXPECT_EQ(backend.main_head(c.team), "");
  }
}

TEST_F(GitPush, CookieIsSentAndNeverFollowsARedirect) {
  backend.add_repo("team", {.required_cookie = "sid=42"});
  test::TestHttpServer elsewhere;
  // Answers with 200, so a redirect followed by mistake would be counted, not lost as a connection
  // error.
  elsewhere.fallback(test::respond(200, {}, ""));
  // Another host for libgit2 (it compares hosts, not ports), the same loopback server.
  backend.add_repo("moved", {.redirect_origin = "http://localhost:" + std::to_string(elsewhere.port())});

  auto dir = folder("d");
  auto repo = open(dir);
  std::ofstream(dir / "a.txt") << "a";
  auto ok = save(repo.get(), CommitMode::always, 0, {"Cookie: sid=42"});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(backend.main_head("team"), *ok->head);

  auto moved_dir = folder("e");
  auto moved = open(moved_dir, "moved");
  auto out = save(moved.get(), CommitMode::always, 0, {"Cookie: sid=42"});
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().starts_with("push: ")) << out.error();
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST_F(GitPush, LockLeftByAKilledJobIsRemovedOnlyOnceStale) {
  backend.add_repo("team");
  auto dir = folder("l");
  ASSERT_TRUE(ensure_team_repo(dir.string(), backend.url("team")));
  std::ofstream(dir / "a.txt") << "a";
  std::ofstream(dir / ".git" / "index.lock") << "";
  std::vector<std::string> logged;
  FinishOrderInput in{job(dir), "m"};
  in.job.log = [&](std::string_view line) { logged.emplace_back(line); };

  // The lock file's own time is the real now, so a clock 30 s ahead makes it look 30 s old: too
  // young to remove, as a running job might still hold it.
  FakeClock young(std::chrono::system_clock::now() + std::chrono::seconds(30));
  auto refused = finish_order_job(in, young);
  ASSERT_FALSE(refused);
  // Which step meets the lock first is left open, hence two accepted prefixes.
  EXPECT_TRUE(refused.error().starts_with("stage: ") || refused.error().starts_with("index: ")) << refused.error();
  EXPECT_TRUE(logged.empty());

  // At 61 s the lock counts as left over: it is deleted and logged, and the same job runs through.
  FakeClock stale(std::chrono::system_clock::now() + std::chrono::seconds(61));
  auto out = finish_order_job(in, stale);
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(logged, std::vector<std::string>{"git: removed stale lock " + (dir / ".git" / "index.lock").string()});
}

}  // namespace
}  // namespace vornix::gitsync
