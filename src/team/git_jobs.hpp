#pragma once
// The git jobs the team runner starts, behind one interface so that tests hand in a double. Each
// call blocks (the runner runs it on the blocking pool through the git job wait) and answers the
// job's result or its error text.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "gitsync/records.hpp"

namespace vornix::team {

class GitJobs {
 public:
  virtual ~GitJobs() = default;
  // Commits the finished order's changes with the message and pushes them.
  virtual Result<gitsync::SaveOutcome> finish_order(const gitsync::GitJobInput& job, const std::string& message) = 0;
  // Keeps the folder's changes as a backup under the message, then restores the folder.
  virtual Result<gitsync::SaveOutcome> discard(const gitsync::GitJobInput& job, const std::string& message) = 0;
  virtual Result<gitsync::SaveOutcome> follower_sync(const gitsync::GitJobInput& job, const std::string& title) = 0;
  // The leader's save: sync_first brings the folder in line with the team first (a full save).
  virtual Result<gitsync::SaveOutcome> leader_save(const gitsync::GitJobInput& job, const std::string& title,
                                                   bool sync_first, gitsync::CommitMode mode,
                                                   std::uint64_t expected_fingerprint) = 0;
  virtual Result<gitsync::SaveOutcome> revert_order(const gitsync::GitJobInput& job, const std::string& commit_sha,
                                                    const std::string& message) = 0;
  virtual std::optional<std::string> read_local_main_head(const std::filesystem::path& dir) = 0;
};

// The real jobs on the folder's repository, timed by the clock.
std::shared_ptr<GitJobs> program_git_jobs(Clock& clock);

}  // namespace vornix::team
