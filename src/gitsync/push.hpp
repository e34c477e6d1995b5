#pragma once
// Committing the folder and pushing "refs/heads/main" to the team repository.
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "gitsync/git_util.hpp"

namespace vornix::gitsync {

// Commits by `mode` (if_unchanged compares the pending changes' fingerprint with `expected`) and
// pushes when the local branch is not what "refs/remotes/origin/main" says.
Result<SaveOutcome> commit_and_push(git_repository* repo, const std::vector<std::string>& extra_headers,
                                    const CommitAuthor& author, const std::string& message, CommitMode mode,
                                    std::uint64_t expected, const Clock& clock = system_clock());

// Pushes "refs/heads/main" to "origin" with the extra headers (redirects not followed) and moves
// "refs/remotes/origin/main" to it. A server refusal: "push: refused ({status})".
Result<void> push_main(git_repository* repo, const std::vector<std::string>& extra_headers);

// After an order: prepare the repository, commit everything with the order's title, push.
struct FinishOrderInput {
  GitJobInput job;
  std::string message;
};
Result<SaveOutcome> finish_order_job(const FinishOrderInput& input, const Clock& clock = system_clock());

// Shared by the jobs: stale locks cleared, then ensure_team_repo.
Result<Repo> open_job_repo(const GitJobInput& job, const Clock& clock);

}  // namespace vornix::gitsync
