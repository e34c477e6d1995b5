/*
 * Builds a short team history in a leader folder, undoes single commits of it with
 * revert_order_job, and compares the outcome with git's own view and with exact error texts. Both
 * tests begin with leader(), which makes three saves and records the last two in order_one and
 * order_two; those ids are empty until it has run. revert() then runs the job on a folder with a
 * fixed commit message. A refused undo must leave HEAD and the working tree as they were.
 */
#include "gitsync/leader.hpp"

#include <fstream>

#include "support.hpp"

namespace vornix::gitsync {
namespace {

using test::git;
using test::read_file;
using test::rev;

class GitRevert : public test::GitFixture {
 protected:
  // A leader folder shared with the team: "base" then two orders.
  std::filesystem::path leader() {
    // job(dir) takes its remote address from "team", so the served repository is made before the
    // first save.
    backend.add_repo("team");
    auto dir = folder("lead");
    std::ofstream(dir / "a.txt") << "1\n2\n3\n";
    EXPECT_TRUE(leader_save_job({CommitMode::always, 0, job(dir), "t", true}));
    std::ofstream(dir / "b.txt") << "order one\n";
    EXPECT_TRUE(leader_save_job({CommitMode::always, 0, job(dir), "t", false}));
    order_one = rev(dir, "HEAD");
    std::ofstream(dir / "a.txt") << "1\nTWO\n3\n";
    EXPECT_TRUE(leader_save_job({CommitMode::always, 0, job(dir), "t", false}));
    order_two = rev(dir, "HEAD");
    return dir;
  }
  Result<SaveOutcome> revert(const std::filesystem::path& dir, const std::string& sha) {
    return revert_order_job({job(dir), sha, "Undo order"});
  }
  std::string order_one, order_two;
};

TEST_F(GitRevert, UndoesAnOrderOnceAndPushesIt) {
  auto dir = leader();
  std::ofstream(dir / "a.txt") << "1\nTWO\n3\nunsaved\n";  // an uncommitted edit is backed up
  auto out = revert(dir, order_one);
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(out->committed);
  EXPECT_EQ(out->head, out->committed);
  // The served main branch already names the undo commit, so the job pushed it as well as
  // committing it.
  EXPECT_EQ(backend.main_head("team"), *out->committed);
  EXPECT_FALSE(std::filesystem::exists(dir / "b.txt"));
  EXPECT_EQ(git(dir, {"log", "-1", "--format=%s"}), "Undo order");
  ASSERT_TRUE(out->backup);
  EXPECT_EQ(git(dir, {"show", *out->backup + ":a.txt"}), "1\nTWO\n3\nunsaved");
  EXPECT_EQ(git(dir, {"log", "-1", "--format=%s", *out->backup}), "Local changes saved before undoing an order");

  auto again = revert(dir, order_one);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "되돌릴 것이 없어요 (이미 되돌려졌어요)");
}

TEST_F(GitRevert, Refusals) {
  auto dir = leader();
  // An order whose lines a later order rewrote.
  std::ofstream(dir / "a.txt") << "1\nTHREE\n3\n";
  ASSERT_TRUE(leader_save_job({CommitMode::always, 0, job(dir), "t", false}));
  auto first = git(dir, {"rev-list", "--max-parents=0", "HEAD"});
  auto head = rev(dir, "HEAD");
  struct Case {
    std::string sha, error;
  };
  const Case cases[] = {
      {order_two, "되돌리려는 변경이 그 뒤의 변경과 겹쳐서 자동으로 되돌릴 수 없어요"},
      {first, "revert: only a plain commit can be undone"},
      {"1234567890123456789012345678901234567890", "되돌리려는 커밋이 이 폴더의 기록에 없어요"},
      {"xyz", "revert: bad commit id xyz"},
  };
  for (const auto& c : cases) {
    auto out = revert(dir, c.sha);
    ASSERT_FALSE(out) << c.sha;
    EXPECT_EQ(out.error(), c.error);
  }
  EXPECT_EQ(rev(dir, "HEAD"), head);
  EXPECT_EQ(git(dir, {"status", "--porcelain"}), "");

  auto empty = folder("empty");
  auto unborn = revert(empty, order_one);
  ASSERT_FALSE(unborn);
  EXPECT_EQ(unborn.error(), "되돌리려는 커밋이 이 폴더의 기록에 없어요");
  // Deleting the ref leaves the commit objects in place, so the job gets past the lookup that
  // failed in the empty folder and stops at the missing branch.
  git(dir, {"update-ref", "-d", "refs/heads/main"});  // the commit is known, the branch unborn
  EXPECT_EQ(revert(dir, order_one).error(), "revert: no commits yet");
}

}  // namespace
}  // namespace vornix::gitsync
