#pragma once
// The leader's save (optionally brought in line with the team first) and the undo of an order.
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "gitsync/git_util.hpp"

namespace vornix::gitsync {

inline constexpr std::string_view kRevertBackupMessage = "Local changes saved before undoing an order";

struct LeaderSaveInput {
  CommitMode mode = CommitMode::always;
  std::uint64_t expected_fingerprint = 0;
  GitJobInput job;
  std::string title;
  bool sync_first = false;
};
Result<SaveOutcome> leader_save_job(const LeaderSaveInput& input, const Clock& clock = system_clock());

std::optional<git_oid> local_main_id(git_repository* repo);
// The ids are equal or `local` descends from `team`; a failed test answers false.
bool descends_or_equal(const git_oid& team, git_repository* repo, const git_oid& local);

struct RevertInput {
  GitJobInput job;
  std::string commit_sha;
  std::string message;
};
// Commits the inverse of `commit_sha` on "refs/heads/main" and pushes it. Uncommitted edits are
// saved as a backup before the forced checkout.
Result<SaveOutcome> revert_order_job(const RevertInput& input, const Clock& clock = system_clock());

}  // namespace vornix::gitsync
