#pragma once
// The order runner's side of a pass: the leader's claims and autosave, order runs and their
// finish, the discard of a failed run's changes and the follower's sync, over the git jobs and
// the agent given here.
#include <functional>
#include <memory>
#include <string>

#include "app/app_handle.hpp"
#include "team/git_jobs.hpp"
#include "team/order_run.hpp"
#include "team/team_runner.hpp"

namespace vornix::team {

// Starts the board update after a finished order (the program's: spawn_board_update).
using BoardUpdate = std::function<void(TeamRunner&, const Order&, const std::string& outcome)>;

class OrderWork : public TeamWork {
 public:
  OrderWork(std::shared_ptr<GitJobs> git, OrderRunner run_order, BoardUpdate board_update);

  void cancel_agent_run(std::uint32_t run_id) override;
  bool agent_run_busy(const std::string& activity_id) override;
  void finish_order(TeamRunner& runner, FinishedRun run) override;
  void settle_finishes(TeamRunner& runner) override;
  void run_pending_discard(TeamRunner& runner) override;
  void spawn_order_run(TeamRunner& runner, Order order, bool plan) override;
  void run_leader_orders(TeamRunner& runner) override;
  std::optional<std::string> read_local_main_head(const std::filesystem::path& dir) override;
  std::shared_ptr<GitJob> start_follower_sync(TeamRunner& runner) override;

  // Cancels and busy tests go to the application's agent (without one: nothing is cancelled and
  // the agent is never busy).
  void use_agent(const app::AppHandle& app);
  // Tests: their own cancel and busy test.
  void use_agent(std::function<void(std::uint32_t)> cancel, std::function<bool(const std::string&)> busy) {
    cancel_ = std::move(cancel);
    busy_ = std::move(busy);
  }

 private:
  void run_revert_order(TeamRunner& runner, Order order);

  std::function<void(std::uint32_t)> cancel_;
  std::function<bool(const std::string&)> busy_;
  std::shared_ptr<GitJobs> git_;
  OrderRunner run_order_;
  BoardUpdate board_update_;
};

// The program's order work for an application: real git jobs, the agent's run, the board model.
std::shared_ptr<TeamWork> program_order_work(const app::AppHandle& app, Clock& clock);

// The discard of pending_discard through the git job wait.
struct DiscardOutcome {
  enum class Kind { no_job, done, failed } kind = Kind::no_job;
  bool backed_up = false;
  std::string error;
};
DiscardOutcome await_discard(TeamRunner& runner, const std::shared_ptr<GitJobs>& git);

// The session's app title ("우리 앱" on a broken lock).
std::string team_app_title(const TeamSession& session);

// The next order run id of the process (from 2^30 upward).
std::uint32_t next_order_run_id();

}  // namespace vornix::team
