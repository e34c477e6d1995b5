/*
 * Checks what a member is told about a sync: the notice for files too large to share, the state
 * filled in after a save, and the local head of a folder. sync_summary runs twice on one state, so
 * the second call shows which fields are replaced and which survive.
 */
#include "gitsync/summary.hpp"

#include "gitsync/team_repo.hpp"
#include "support.hpp"

namespace vornix::gitsync {
namespace {

TEST(GitSummary, OversizeNoticeNamesThreeAndCountsTheRest) {
  struct Case {
    std::vector<std::string> files;
    std::optional<std::string> message;
  };
  // Up to three names are listed in full. With five files the first three are named and the other
  // two become "외 2개".
  const std::string start = "팀과 공유되지 않는 파일 (50 MB 초과): ";
  const Case cases[] = {
      {{}, std::nullopt},
      {{"video/intro.mp4"}, start + "video/intro.mp4"},
      {{"a", "b", "c"}, start + "a, b, c"},
      {{"a", "b", "c", "d"}, start + "a, b, c 외 1개"},
      {{"a.mp4", "b.zip", "c.psd", "d.mov", "e.wav"}, start + "a.mp4, b.zip, c.psd 외 2개"},
  };
  for (const auto& c : cases) EXPECT_EQ(oversize_notice(c.files), c.message);
}

TEST(GitSummary, ReplacesTheStateAndKeepsTheLastBackupTime) {
  FakeClock clock(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'007)));
  TeamSyncState state;
  state.message = "old";
  SaveOutcome backed;
  backed.head = "0123456789abcdef0123456789abcdef01234567";
  backed.backup = "ffffffffffffffffffffffffffffffffffffffff";
  sync_summary(state, backed, clock);
  EXPECT_EQ(state.status, "synced");
  EXPECT_EQ(state.head, "0123456");
  EXPECT_EQ(state.message, std::nullopt);
  EXPECT_EQ(state.at, "2023-11-14T22:13:20.007Z");
  EXPECT_EQ(state.backup_at, "2023-11-14T22:13:20.007Z");

  // One minute moves `at` from 22:13:20 to 22:14:20. The second outcome has no backup, so
  // backup_at keeps the first time while head is cleared.
  clock.advance(std::chrono::milliseconds(60'000));
  sync_summary(state, SaveOutcome{}, clock);  // unborn branch, no backup
  EXPECT_EQ(state.head, std::nullopt);
  EXPECT_EQ(state.status, "synced");
  EXPECT_EQ(state.at, "2023-11-14T22:14:20.007Z");
  EXPECT_EQ(state.backup_at, "2023-11-14T22:13:20.007Z");
}

TEST(GitSummary, LocalHeadOnlyForABornBranchOfTheFolderItself) {
  test::TempDir tmp;
  // The answer stays empty for a plain folder and for a repository without commits. The last check
  // shows that a subfolder does not borrow the head of the repository above it.
  EXPECT_EQ(read_local_main_head(tmp.path().string()), std::nullopt);
  ASSERT_TRUE(ensure_team_repo(tmp.path().string(), "http://h/t.git"));
  EXPECT_EQ(read_local_main_head(tmp.path().string()), std::nullopt);
  test::git(tmp.path(), {"commit", "-q", "--allow-empty", "-m", "c"});
  EXPECT_EQ(read_local_main_head(tmp.path().string()), test::rev(tmp.path(), "HEAD"));
  std::filesystem::create_directories(tmp / "sub");
  EXPECT_EQ(read_local_main_head((tmp / "sub").string()), std::nullopt);
}

}  // namespace
}  // namespace vornix::gitsync
