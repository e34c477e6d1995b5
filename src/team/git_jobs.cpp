/*
 * Forwards the team runner's git jobs to the gitsync functions, packing the arguments into each
 * function's input and adding the shared clock where a job takes one. No state is kept between
 * calls, and results and errors go back unchanged.
 */
#include "team/git_jobs.hpp"

#include "gitsync/backup.hpp"
#include "gitsync/follower.hpp"
#include "gitsync/leader.hpp"
#include "gitsync/push.hpp"
#include "gitsync/summary.hpp"

namespace vornix::team {
namespace {

class ProgramGitJobs : public GitJobs {
 public:
  explicit ProgramGitJobs(Clock& clock) : clock_(clock) {}

  Result<gitsync::SaveOutcome> finish_order(const gitsync::GitJobInput& job, const std::string& message) override {
    return gitsync::finish_order_job({job, message}, clock_);
  }
  Result<gitsync::SaveOutcome> discard(const gitsync::GitJobInput& job, const std::string& message) override {
    // Only the folder, the message and the log go on; the remote address, extra headers and author
    // of `job` are dropped here.
    return gitsync::discard_job({job.dir, message, job.log}, clock_);
  }
  Result<gitsync::SaveOutcome> follower_sync(const gitsync::GitJobInput& job, const std::string& title) override {
    return gitsync::follower_sync_job({job, title}, clock_);
  }
  Result<gitsync::SaveOutcome> leader_save(const gitsync::GitJobInput& job, const std::string& title, bool sync_first,
                                           gitsync::CommitMode mode, std::uint64_t expected) override {
    gitsync::LeaderSaveInput input;
    input.mode = mode;
    // Goes with the mode: run_leader_orders() passes 0 unless the mode is if_unchanged.
    input.expected_fingerprint = expected;
    input.job = job;
    input.title = title;
    input.sync_first = sync_first;
    return gitsync::leader_save_job(input, clock_);
  }
  Result<gitsync::SaveOutcome> revert_order(const gitsync::GitJobInput& job, const std::string& sha,
                                            const std::string& message) override {
    return gitsync::revert_order_job({job, sha, message}, clock_);
  }
  std::optional<std::string> read_local_main_head(const std::filesystem::path& dir) override {
    return gitsync::read_local_main_head(dir.string());
  }

 private:
  // Held by reference, so the clock must outlive this object and the jobs that still share it.
  Clock& clock_;
};

}  // namespace

std::shared_ptr<GitJobs> program_git_jobs(Clock& clock) { return std::make_shared<ProgramGitJobs>(clock); }

}  // namespace vornix::team
