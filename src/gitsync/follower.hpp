#pragma once
// A follower mirrors the team's "refs/heads/main": team moves, the role file, the fetch and the
// reset (backed up first).
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "gitsync/git_util.hpp"

namespace vornix::gitsync {

inline constexpr std::string_view kTeamMoveMessage = "팀 이동 전 내용";
inline constexpr std::string_view kSyncBackupMessage = "Local changes saved before syncing with the team";

// True when the folder was synced with another team repository and has now been emptied for
// `remote_url` (its tracked content saved as a backup first).
Result<bool> retarget_team_repo(const std::string& dir, const std::string& remote_url,
                                const Clock& clock = system_clock(), std::vector<std::string>* kept = nullptr);

std::optional<std::string> read_role_file(git_repository* repo);
void write_role_file(git_repository* repo, std::string_view role);

// Fetches the team branch into "refs/remotes/origin/main" (pruned, no tags, no redirects) and
// answers its commit, or none while the team has none.
Result<std::optional<git_oid>> fetch_main(git_repository* repo, const std::vector<std::string>& extra_headers);

// Backs the folder up, discards what the reset would leave and hard-resets to the team's commit.
// Answers the backup commit, if one was made.
Result<std::optional<git_oid>> reset_to_remote(git_repository* repo, const git_oid& team, const Clock& clock,
                                               std::vector<std::string>& kept);

struct FollowerSyncInput {
  GitJobInput job;
  std::string title;
};
Result<SaveOutcome> follower_sync_job(const FollowerSyncInput& input, const Clock& clock = system_clock());

// Writes the starter files after a team move into an empty team repository.
Result<void> write_starter(const std::string& dir, const std::string& title);

}  // namespace vornix::gitsync
