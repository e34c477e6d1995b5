// The leader's step of a pass (autosave, orphaned orders, one claim), the start of an order's
// run, and the order work's small services.
#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>

#include "agent/conversation/agent_state.hpp"
#include "agent/conversation/run_guards.hpp"
#include "base/pool.hpp"
#include "team/order_finish.hpp"
#include "team/order_work.hpp"
#include "team/team_board.hpp"
#include "team/team_lease.hpp"

namespace vornix::team {

// Counts up from 2^30: the first run gets 1073741824, the next 1073741825. The atomic step keeps
// ids distinct when several threads ask at once.
std::uint32_t next_order_run_id() {
  static std::atomic<std::uint32_t> counter{1u << 30};
  return counter.fetch_add(1);
}

// A title that cannot be read falls back to the default, so a git job can still start.
std::string team_app_title(const TeamSession& session) {
  try {
    auto title = session.title.read([](const std::string& t) { return t; });
    return title;
  } catch (...) {
    return std::string(kDefaultAppTitle);
  }
}

OrderWork::OrderWork(std::shared_ptr<GitJobs> git, OrderRunner run_order, BoardUpdate board_update)
    : git_(std::move(git)), run_order_(std::move(run_order)), board_update_(std::move(board_update)) {}

void OrderWork::cancel_agent_run(std::uint32_t run_id) {
  // The runner's application is not known here; the run guard works on the state it was given.
  if (cancel_) cancel_(run_id);
}

// Until use_agent() has set the hook the answer is false, and run_leader_orders() is not held back
// by other agent runs.
bool OrderWork::agent_run_busy(const std::string& activity_id) { return busy_ ? busy_(activity_id) : false; }

std::optional<std::string> OrderWork::read_local_main_head(const std::filesystem::path& dir) {
  return git_->read_local_main_head(dir);
}

// The job input and title are built here, on the caller's side, and the lambda owns its copies and
// a share of the git jobs, so it does not touch the runner while it runs.
std::shared_ptr<GitJob> OrderWork::start_follower_sync(TeamRunner& runner) {
  return start_git_job([git = git_, input = build_git_job(runner), title = team_app_title(*runner.session)] {
    return git->follower_sync(input, title);
  });
}

// Starts a run and returns without waiting for it. The run id stored in the slot is what
// finish_order() later matches, so the slot is filled before the thread starts.
void OrderWork::spawn_order_run(TeamRunner& runner, Order order, bool plan) {
  const std::uint32_t run_id = next_order_run_id();
  std::string system;
  try {
    // A failed read leaves `system` empty and the run starts all the same.
    system = runner.session->system.read([](const std::string& s) { return s; });
  } catch (...) {
  }
  auto log = std::make_shared<OrderStepLog>(*runner.clock);
  OrderRunRequest request{runner.ids.activity_id, runner.session->dir, system, order, log, run_id, plan};
  runner.view.running_order_id = order.id;
  runner.view.agent_request_id = run_id;
  upsert_order(runner, order);
  (plan ? runner.plan_run : runner.leader_run) = RunSlot{order, run_id, false};
  // Published before the thread starts, so the view names the order and its run id ahead of any
  // progress.
  publish_team_state(runner);

  ProgressTask task{std::move(request), runner.ids, order.id, run_id, runner.app, log,
                    runner.client,      runner.session, run_order_, runner.clock};
  // The reporter waits minutes for its run: a thread of its own.
  spawn_thread([task = std::move(task)]() mutable {
    // An exception must not leave the thread's function, so it ends here.
    try {
      order_progress_task(std::move(task));
    } catch (...) {
    }
  });
}

namespace {

// A list that cannot be read counts as empty, so it does not force a commit.
bool waiters_present(const TeamSession& session) {
  try {
    return session.sync_waiters.read([](const auto& list) { return !list.empty(); });
  } catch (...) {
    return false;
  }
}

}  // namespace

// One leader pass in a fixed order: a pending discard, the save, orphaned orders, then at most one
// claim. A failed discard or save ends the pass, so no order starts on a folder in an unsettled
// state.
void OrderWork::run_leader_orders(TeamRunner& runner) {
  // 1: one build order at a time, never beside another run of this activity.
  if (runner.leader_run) return;
  if (agent_run_busy(runner.ids.activity_id)) return;
  // A stopped run's changes are discarded in finish_order() once it reports its end; a save before
  // that could commit them.
  if (!runner.stopped_runs.empty()) return;

  // 2
  if (await_discard(runner, git_).kind == DiscardOutcome::Kind::failed) return;

  // 3: the autosave.
  const bool full = !runner.leader_saved;
  gitsync::CommitMode mode = gitsync::CommitMode::never;
  std::uint64_t expected = 0;
  const bool queued = std::any_of(runner.view.orders.begin(), runner.view.orders.end(),
                                  [](const Order& o) { return o.status == "queued"; });
  // A queued order may be claimed later in this same pass, so the folder's edits are committed
  // first and do not mix with the agent's.
  if (waiters_present(*runner.session) || queued) {
    mode = gitsync::CommitMode::always;
  } else if (runner.autosave && runner.autosave->pending && runner.autosave->repeat_count >= 2) {
    // Held-back changes must come to rest first. A save that holds back fingerprint F sets the
    // count to 1, a second one with F raises it to 2, and the third pass sends if_unchanged with
    // F. Another fingerprint starts again at 1.
    mode = gitsync::CommitMode::if_unchanged;
    expected = runner.autosave->status_hash;
  }
  auto job = start_git_job([git = git_, input = build_git_job(runner), title = team_app_title(*runner.session), full,
                            mode, expected] { return git->leader_save(input, title, full, mode, expected); });
  auto saved = await_git_job(runner, *job);
  if (!saved) {
    // Clearing the flag makes the next pass a full save, and the mark's count starts over.
    runner.leader_saved = false;
    runner.autosave.reset();
    sync_failed(runner, saved.error());
    return;
  }
  runner.leader_saved = true;
  if (saved->held_back && runner.autosave && runner.autosave->pending &&
      runner.autosave->status_hash == saved->fingerprint)
    ++runner.autosave->repeat_count;
  else
    runner.autosave = AutosaveMark{saved->held_back, saved->fingerprint, 1};
  sync_summary(runner, *saved);
  // Read again after the save, which may have taken long: a device that no longer leads must
  // neither close orphans nor claim.
  if (!runner.is_leader) return;

  // 4: orders the platform shows running on this device that no run here holds.
  std::vector<std::string> held;
  for (const auto* slot : {&runner.leader_run, &runner.plan_run})
    if (*slot) held.push_back((*slot)->order.id);
  // A finish still waiting to be sent counts as held, or its real result would be replaced by
  // "failed".
  for (const auto& f : runner.unsent_finishes) held.push_back(f.order_id);
  std::vector<std::string> orphans;
  // An order that names no device is taken as this device's here, while settle_finishes() asks for
  // an exact match.
  for (const auto& o : runner.view.orders)
    if (o.status == "running" && std::find(held.begin(), held.end(), o.id) == held.end() &&
        (!o.runner_device_id || *o.runner_device_id == runner.ids.device_id))
      orphans.push_back(o.id);
  // Ids are collected first because upsert_order() may grow the list that the loop above walks.
  for (const auto& id : orphans) {
    auto reply = post_order_finish(*runner.client, runner.ids, id, "failed", kOrphanText, nullptr, std::nullopt);
    if (reply) upsert_order(runner, *reply);
    else runner.view.error = "finish: " + team_http_error_text(reply.error());
  }

  // 5-6: the claim.
  if (agent_run_busy(runner.ids.activity_id)) return;
  auto claimed = claim_order(*runner.client, kClaimPath, claim_body(runner.ids));
  if (!claimed) {
    // A 409 answer is taken as the loss of the leader role; other errors are only shown, and a
    // later pass can claim again.
    if (claimed.error().is_status(409)) {
      step_down_from_leader(runner);
      runner.view.role = "follower";
    } else {
      runner.view.error = team_http_error_text(claimed.error());
    }
    return;
  }
  if (!claimed->order) return;
  Order order = std::move(*claimed->order);
  // Tested before the mode, so a revert is done as git work here and does not reach the agent,
  // whatever its mode says.
  if (order.revert_of) {
    run_revert_order(runner, std::move(order));
    return;
  }
  if (order.mode == "off") {
    // Not for the agent: ended at once, with nothing to commit and nothing for the board.
    upsert_order(runner, order);
    auto reply = post_order_finish(*runner.client, runner.ids, order.id, "done", "", nullptr, std::nullopt);
    refresh_running_ids(runner);
    if (reply) upsert_order(runner, *reply);
    else runner.view.error = "finish: " + team_http_error_text(reply.error());
    return;
  }
  spawn_order_run(runner, std::move(order), false);
}

// Does the whole revert inside the pass, without a run slot. The preset "failed" and its text are
// what the platform gets when the order names no commit.
void OrderWork::run_revert_order(TeamRunner& runner, Order order) {
  runner.view.running_order_id = order.id;
  // No agent run belongs to a revert, so the id of an earlier run must not stay in the view.
  runner.view.agent_request_id.reset();
  upsert_order(runner, order);
  publish_team_state(runner);

  std::string status = "failed";
  std::string result = "되돌릴 커밋이 없어요";
  std::optional<std::string> commit;
  if (order.revert_sha && !order.revert_sha->empty()) {
    const std::string message = order_title(order.text) + "\n\nRequested-by: " + order.author_name;
    auto job = start_git_job([git = git_, input = build_git_job(runner), sha = *order.revert_sha, message] {
      return git->revert_order(input, sha, message);
    });
    auto reverted = await_git_job(runner, *job);
    if (reverted) {
      sync_summary(runner, *reverted);
      status = "done";
      result = "되돌렸어요.";
      commit = reverted->head;
    } else {
      result = reverted.error();
    }
  }
  auto reply = post_order_finish(*runner.client, runner.ids, order.id, status, result, nullptr, commit);
  refresh_running_ids(runner);
  if (reply) {
    upsert_order(runner, *reply);
    // A failed revert goes to the board too, with the error as its text.
    if (board_update_) board_update_(runner, *reply, result);
  } else {
    runner.view.error = "finish: " + team_http_error_text(reply.error());
  }
}

// The services are made once and shared by the runs through the callback; use_agent() then adds
// the two hooks that the constructor leaves empty.
std::shared_ptr<TeamWork> program_order_work(const app::AppHandle& app, Clock& clock) {
  auto services = std::make_shared<agent::RunServices>(agent::program_run_services());
  auto work = std::make_shared<OrderWork>(
      program_git_jobs(clock),
      [services](const app::AppHandle& a, const OrderRunRequest& request) {
        return run_order_with_agent(a, request, *services);
      },
      &spawn_board_update);
  work->use_agent(app);
  return work;
}

// The agent state is looked up at each cancel, so a cancel while none is registered does nothing.
void OrderWork::use_agent(const app::AppHandle& app) {
  cancel_ = [app](std::uint32_t run_id) {
    if (auto agent = app.state<agent::AgentState>()) agent::cancel_agent_run(*agent, run_id);
  };
  busy_ = [app](const std::string& activity_id) { return agent::agent_run_busy(app, activity_id); };
}

}  // namespace vornix::team
