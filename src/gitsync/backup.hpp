#pragma once
// Backups before the folder is reset: a commit no branch holds, kept under
// "refs/vornix/backup/{ms}" (the newest kMaxBackupRefs survive), and the discard of what a reset
// would leave behind.
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "gitsync/git_util.hpp"

namespace vornix::gitsync {

// "refs/vornix/backup/" + ms, zero-padded to at least 13 digits.
std::string backup_ref_name(std::uint64_t ms);

// Saves what a reset to `base` would lose. None: nothing worth saving (or, when the local tip
// holds commits the base lacks, the tip itself is recorded and answered).
Result<std::optional<git_oid>> backup_worktree(git_repository* repo, const git_oid& base, const std::string& message,
                                               const Clock& clock = system_clock());

// Records `id` under a new backup name: max(now, newest backup + 1) ms, never replacing one
// (+1 on a clash); then prunes to the newest kMaxBackupRefs.
Result<void> write_backup_ref(git_repository* repo, const git_oid& id, const Clock& clock = system_clock());

// Deletes the untracked regular files (at most kMaxSharedFileSize) a reset would leave behind,
// and the folders that become empty.
Result<void> discard_changes(git_repository* repo);

// Copies tracked files that grew past kMaxSharedFileSize (their new bytes are in no commit) to
// "vornix-oversized/{ms}/{path}" in the repository folder before a forced checkout overwrites
// them. Answers the copies' paths relative to the work tree.
std::vector<std::string> keep_oversized_aside(git_repository* repo, const Clock& clock);

// Forced checkout of a tree (oversized tracked files kept aside first, added to `kept`).
int force_checkout(git_repository* repo, const git_tree* tree, const Clock& clock, std::vector<std::string>& kept);

struct DiscardInput {
  std::string dir;
  std::string message;
  std::function<void(std::string_view)> log;
};
// Puts the folder back to the tip of "refs/heads/main", backed up first.
Result<SaveOutcome> discard_job(const DiscardInput& input, const Clock& clock = system_clock());

}  // namespace vornix::gitsync
