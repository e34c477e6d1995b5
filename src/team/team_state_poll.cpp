// One pass of a session's team work, in a fixed order: state, lease, cancellations, finished
// runs, discards, boards, the plan claim, then the leader's or the follower's step.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "team/team_lease.hpp"
#include "team/team_runner.hpp"

namespace vornix::team {
namespace {

constexpr std::string_view kStatePath = "/api/desktop/build/state";
constexpr std::string_view kBoardPath = "/api/desktop/build/board";

// Replaces the order with the same id, or appends the copy.
void upsert_order(std::vector<Order>& orders, Order order) {
  for (auto& o : orders)
    if (o.id == order.id) {
      o = std::move(order);
      return;
    }
  orders.push_back(std::move(order));
}

void lay_over(std::vector<Order>& orders, const std::optional<RunSlot>& slot) {
  if (!slot) return;
  auto it = std::find_if(orders.begin(), orders.end(), [&](const Order& o) { return o.id == slot->order.id; });
  if (it != orders.end() && it->status != "queued") return;
  upsert_order(orders, slot->order);
}

void apply_state(TeamRunner& runner, BuildState state) {
  auto& view = runner.view;
  runner.failed_polls = 0;
  view.mode = "team";
  view.error.reset();
  view.me = Holder{state.me.user_id, state.me.name};
  view.team = state.team;
  view.takeover_pending = state.lease && state.lease->takeover_pending
                              ? std::optional<std::string>(state.lease->takeover_pending->user_id)
                              : std::nullopt;
  view.holder = state.lease ? std::optional<Holder>(state.lease->holder) : std::nullopt;
  view.orders = std::move(state.orders);
  lay_over(view.orders, runner.leader_run);
  lay_over(view.orders, runner.plan_run);
  view.board = std::move(state.board);
  view.ai = state.ai;
  runner.me = std::move(state.me);
  if (runner.repo && runner.repo->path != state.repo.path) {
    runner.leader_saved = false;
    runner.autosave.reset();
    view.sync = TeamSyncState{};
  }
  runner.repo = std::move(state.repo);
}

void pass_cancellations(TeamRunner& runner) {
  std::vector<std::string> ids;
  for (const auto& o : runner.view.orders)
    if (o.cancel_requested && o.status == "running") ids.push_back(o.id);
  std::vector<std::uint32_t> runs;
  for (auto* slot : {&runner.leader_run, &runner.plan_run}) {
    if (!*slot || (*slot)->cancel_sent) continue;
    if (std::find(ids.begin(), ids.end(), (*slot)->order.id) == ids.end()) continue;
    (*slot)->cancel_sent = true;
    runs.push_back((*slot)->run_id);
  }
  for (auto run : runs) runner.work->cancel_agent_run(run);
}

// A board that failed on the way or with a 5xx is tried again in the next passes (three tries in
// all); a newer board replaces it.
void upload_boards(TeamRunner& runner) {
  std::vector<HeldBoard> boards;
  for (auto& [order_id, board] : take_all(runner.session->pending_boards)) boards.push_back({order_id, board, 0});
  if (!boards.empty()) runner.held_board.reset();
  else if (runner.held_board) boards.push_back(*std::exchange(runner.held_board, std::nullopt));
  for (auto& item : boards) {
    Json body = {{"projectId", runner.ids.project_id},
                 {"activityId", runner.ids.activity_id},
                 {"deviceId", runner.ids.device_id},
                 {"orderId", item.order_id},
                 {"board", item.board ? *item.board : Json()}};
    auto sent = send_team_json(
        *runner.client, {std::string(kBoardPath), {}, body.dump(-1, ' ', false, Json::error_handler_t::replace)});
    ++item.tries;
    if (sent) {
      runner.view.board = item.board;
      continue;
    }
    runner.view.error = "board: " + team_http_error_text(sent.error());
    const auto& e = sent.error();
    const bool transient = e.kind == TeamRequestError::Kind::other || e.status >= 500;
    if (transient && item.tries < 3) runner.held_board = std::move(item);
  }
}

void claim_plan(TeamRunner& runner) {
  const auto& view = runner.view;
  if (runner.leader_run || runner.plan_run || view.orders.empty() || !view.me) return;
  if (runner.work->agent_run_busy(runner.ids.activity_id)) return;
  auto mine = std::find_if(view.orders.begin(), view.orders.end(), [&](const Order& o) {
    return o.status == "queued" && o.mode == "plan" && o.author_id == view.me->user_id;
  });
  if (mine == view.orders.end()) return;
  auto claimed = claim_order(*runner.client, kClaimPlanPath, claim_body(runner.ids));
  if (!claimed) {
    runner.view.error = team_http_error_text(claimed.error());
    return;
  }
  if (claimed->order) runner.work->spawn_order_run(runner, std::move(*claimed->order), true);
}

void follower_step(TeamRunner& runner) {
  const auto& view = runner.view;
  const bool any_running =
      std::any_of(view.orders.begin(), view.orders.end(), [](const Order& o) { return o.status == "running"; });
  const bool has_waiters =
      runner.session->sync_waiters.read([](const auto& list) { return !list.empty(); });
  auto in_step = [&] {
    if (view.sync.status != "synced" || !runner.repo || !runner.repo->head) return false;
    auto local = runner.work->read_local_main_head(runner.session->dir);
    return local && *local == *runner.repo->head;
  };
  if (runner.plan_run) return;
  // A run cancelled when this device stopped leading may still write to the folder.
  if (!runner.stopped_runs.empty()) return;
  if (!has_waiters) {
    if (in_step()) return;
    if (any_running && view.sync.status == "synced") return;
  }
  auto job = runner.work->start_follower_sync(runner);
  auto result = await_git_job(runner, *job);
  if (result) {
    sync_summary(runner, *result);
  } else {
    sync_failed(runner, result.error());
  }
}

}  // namespace

void team_sync(TeamRunner& runner) {
  auto& session = *runner.session;
  auto& view = runner.view;

  // 1-2: cookies, then the team's state.
  refresh_team_cookies(*runner.client);
  auto state = team_request<BuildState>(
      *runner.client,
      {std::string(kStatePath), {{"projectId", runner.ids.project_id}, {"activityId", runner.ids.activity_id}}, {}},
      &read_build_state);
  if (!state) {
    team_status_notice(runner, std::move(state.error()));
    return;
  }
  // 3
  apply_state(runner, std::move(*state));

  // 4: the lease, with a takeover asked for since the last pass.
  const bool takeover = session.takeover_requested.exchange(false);
  const bool force = session.takeover_force.exchange(false) && takeover;
  const bool had_holder = view.holder.has_value();
  const bool was_leader = runner.is_leader;
  auto lease = request_lease(*runner.client, runner.ids, false, takeover, force);
  if (!lease) {
    team_status_notice(runner, std::move(lease.error()));
    return;
  }
  apply_lease_reply(runner, *lease);

  // 5: a takeover that neither happened nor waits on the platform. The lease reply came after
  // the state, so a takeover it shows pending counts as pending too.
  const bool pending_in_reply = lease->lease && lease->lease->takeover_pending;
  if (takeover && !runner.is_leader && !view.takeover_pending && !pending_in_reply)
    view.error = "리더를 바꾸지 못했어요. 잠시 후 다시 시도해 주세요.";

  // 6: a new leader shows others' running orders as queued until the next state.
  if (!was_leader && runner.is_leader && (takeover || !had_holder)) {
    for (auto& o : view.orders)
      if (o.status == "running" && (!o.runner_device_id || *o.runner_device_id != runner.ids.device_id))
        o.status = "queued";
  }

  // 7-11
  pass_cancellations(runner);
  runner.work->settle_finishes(runner);
  for (auto& run : take_all(session.finished_runs)) runner.work->finish_order(runner, std::move(run));
  if (runner.pending_discard) runner.work->run_pending_discard(runner);
  upload_boards(runner);
  claim_plan(runner);

  // 12-13
  if (runner.is_leader) runner.work->run_leader_orders(runner);
  else follower_step(runner);
  runner.sync_done = true;
}

}  // namespace vornix::team
