/*
 * Turns ended runs into finish messages for the platform and does the git work that must come
 * before them. finish_order() takes the run out of the place that held it, commits or discards its
 * changes and hands the result to send_finish(). A finish that may succeed later waits in
 * runner.unsent_finishes for settle_finishes(), and a discard waits in runner.pending_discard
 * until its job succeeds. The helpers for titles, job input and order updates serve the leader's
 * pass as well.
 */
#include "team/order_finish.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "net/url.hpp"
#include "team/order_work.hpp"
#include "team/team_board.hpp"
#include "team/team_runner.hpp"

namespace vornix::team {

// Uses the first line that is not blank, trimmed, or "Order" when there is none. A title of 72
// characters stays whole; one of 73 is cut to 71 plus the ellipsis, again 72.
std::string order_title(const std::string& text) {
  std::string_view rest = text;
  while (true) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto trimmed = utf8::trim(line);
    if (!trimmed.empty()) {
      if (utf8::char_count(trimmed) > 72) return std::string(utf8::first_chars(trimmed, 71)) + "…";
      return std::string(trimmed);
    }
    if (nl == std::string_view::npos) return "Order";
    rest.remove_prefix(nl + 1);
  }
}

std::string order_commit_message(const Order& order) {
  return order_title(order.text) + "\n\nRequested-by: " + order.author_name;
}

gitsync::GitJobInput build_git_job(const TeamRunner& runner) {
  gitsync::GitJobInput job;
  job.dir = runner.session->dir.string();
  // A relative repository path is resolved against the client's origin. An absolute address on
  // another origin fails the check and leaves remote_url empty.
  const auto& origin = runner.client->origin;
  if (auto resolved = net::parse_url(runner.repo ? runner.repo->path : std::string(), &origin);
      resolved && net::same_origin(resolved->href(), origin.href()))
    job.remote_url = resolved->href();
  // The cookie goes along only with an address that passed the origin check, so it is not sent to
  // another host.
  if (!job.remote_url.empty())
    if (auto cookie = team_cookie_header(*runner.client); !cookie.empty())
      job.extra_headers.push_back("Cookie: " + cookie);
  if (runner.me) job.author = {runner.me->name, runner.me->email};
  job.log = runner.app.log;
  return job;
}

std::string finish_body(const TeamIds& ids, const std::string& order_id, const std::string& status,
                        const std::string& result, const SharedJson& steps, const std::optional<std::string>& commit) {
  Json body = {{"projectId", ids.project_id},
               {"activityId", ids.activity_id},
               {"deviceId", ids.device_id},
               {"orderId", order_id},
               {"status", status},
               {"result", result},
               {"commitSha", commit ? Json(*commit) : Json()},
               {"steps", steps ? *steps : Json::array()}};
  // Invalid UTF-8 in a result or step is replaced; the default handler would throw and the finish
  // would not be sent.
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

TeamResult<Order> post_order_finish(const TeamClient& client, const TeamIds& ids, const std::string& order_id,
                                    const std::string& status, const std::string& result, const SharedJson& steps,
                                    const std::optional<std::string>& commit) {
  return team_request<Order>(
      client, {std::string(kFinishPath), {}, finish_body(ids, order_id, status, result, steps, commit)}, &read_order);
}

// A known order keeps its position and a new one goes to the end. That may move the list's
// storage, so no reference or iterator into it may be kept across this call.
void upsert_order(TeamRunner& runner, Order order) {
  auto& orders = runner.view.orders;
  auto it = std::find_if(orders.begin(), orders.end(), [&](const Order& o) { return o.id == order.id; });
  if (it != orders.end()) *it = std::move(order);
  else orders.push_back(std::move(order));
}

// Status 503 may pass with time and is worth another try; 404 is a final answer, and the finish is
// dropped.
bool finish_worth_resending(const TeamRequestError& error) {
  return error.kind == TeamRequestError::Kind::other || error.status >= 500;
}

// With nothing pending it returns the default outcome. After a failure pending_discard stays set,
// so the next call repeats the job, and the leader's pass does not save before it has succeeded.
DiscardOutcome await_discard(TeamRunner& runner, const std::shared_ptr<GitJobs>& git) {
  if (!runner.pending_discard) return {};
  auto input = build_git_job(runner);
  gitsync::GitJobInput folder_only;
  folder_only.dir = input.dir;
  folder_only.log = input.log;
  // The job may outlive this wait (the runner ends at exit): it holds the git jobs itself.
  auto job = start_git_job(
      [git, folder_only, message = *runner.pending_discard] { return git->discard(folder_only, message); });
  auto result = await_git_job(runner, *job);
  if (!result) {
    sync_failed(runner, result.error());
    return {DiscardOutcome::Kind::failed, false, result.error()};
  }
  runner.pending_discard.reset();
  // Taken from the job's own result, since the copy below loses its backup before it reaches the
  // view.
  const bool backed_up = result->backup.has_value();
  auto summary = *result;
  summary.backup.reset();  // a discard does not move the view's backupAt
  sync_summary(runner, summary);
  return {DiscardOutcome::Kind::done, backed_up, {}};
}

namespace {

// Sends one finish and applies the answer; a finish worth sending again is kept.
void send_finish(TeamRunner& runner, UnsentFinish finish, const BoardUpdate& board_update) {
  auto reply = post_order_finish(*runner.client, runner.ids, finish.order_id, finish.status, finish.result,
                                 finish.steps, finish.commit);
  refresh_running_ids(runner);
  if (reply) {
    upsert_order(runner, *reply);
    if (finish.board_order && board_update) board_update(runner, *reply, finish.result);
    return;
  }
  runner.view.error = "finish: " + team_http_error_text(reply.error());
  // The kept finish still carries its board_order, so the board is told once a later send
  // succeeds.
  if (finish_worth_resending(reply.error())) runner.unsent_finishes.push_back(std::move(finish));
}

// Empties the slot only when its content matches, so the late end of an old run cannot clear a
// newer one.
template <class T, class Pred>
std::optional<T> take_first(std::optional<T>& slot, Pred pred) {
  if (!slot || !pred(*slot)) return std::nullopt;
  // A plain move would leave the optional engaged, and the slot would still look taken.
  return std::exchange(slot, std::nullopt);
}

}  // namespace

// Looks for the run in the plan slot, the stopped runs and the leader slot, in that order, and
// removes it there. An id found in none is ignored, so a second report of the same run has no
// effect.
void OrderWork::finish_order(TeamRunner& runner, FinishedRun run) {
  const auto matches = [&](const RunSlot& s) { return s.run_id == run.run_id; };
  std::optional<RunSlot> slot;
  bool from_leader = false;
  if ((slot = take_first(runner.plan_run, matches))) {
    // A plan run: no git work, no board.
  } else if (auto it = std::find_if(runner.stopped_runs.begin(), runner.stopped_runs.end(),
                                    [&](const StoppedRun& s) { return s.run_id == run.run_id; });
             it != runner.stopped_runs.end()) {
    StoppedRun stopped = std::move(*it);
    runner.stopped_runs.erase(it);
    if (stopped.plan) {
      // A plan run stopped at shutdown changed no file; its order must not stay "running".
      send_finish(runner, {stopped.order_id, "failed", "Stopped", run.steps, std::nullopt, std::nullopt},
                  board_update_);
      return;
    }
    // Only a run that failed before it started skips the discard, as it changed nothing. Even a
    // run that ended as done is discarded once it was stopped.
    if (run.outcome.started || run.outcome.kind != OrderRunOutcome::Kind::failed) {
      runner.pending_discard = "멈춘 요청의 변경: " + stopped.title;
      (void)await_discard(runner, git_);
    }
    return;
  } else if ((slot = take_first(runner.leader_run, matches))) {
    from_leader = true;
    // Without the leader role the run just leaves its slot: no commit, no discard and no finish.
    if (!runner.is_leader) {
      refresh_running_ids(runner);
      return;
    }
  } else {
    return;
  }

  const Order& order = slot->order;
  // A run from the plan slot counts as a plan whatever its order's mode. For a plan, no git work
  // follows and the board is not told.
  const bool plan = !from_leader || order.mode == "plan";
  const auto& outcome = run.outcome;
  std::optional<std::string> commit;
  std::string status = outcome.kind == OrderRunOutcome::Kind::done ? "done" : "failed";
  std::string result;
  if (outcome.kind == OrderRunOutcome::Kind::done) {
    result = outcome.text;
    if (!plan) {
      // The git job comes before the finish, so the commit or the upload error can travel with it.
      auto job = start_git_job([git = git_, input = build_git_job(runner), message = order_commit_message(order)] {
        return git->finish_order(input, message);
      });
      auto done = await_git_job(runner, *job);
      if (done) {
        sync_summary(runner, *done);
        commit = done->committed;
      } else {
        // The status stays "done", since the agent's part succeeded; the cleared flag makes the
        // leader's next save a full one.
        runner.leader_saved = false;
        sync_failed(runner, done.error());
        // The changes stay in the folder for the next save; nobody is told they arrived.
        result += "\n\n(팀 저장소에 아직 올리지 못했어요: " + done.error() + ")";
      }
    }
  } else if (outcome.kind == OrderRunOutcome::Kind::failed) {
    result = outcome.text;
    // A run that never began left no change of its own: the folder may hold the student's.
    if (!plan && outcome.started) {
      runner.pending_discard = "실패한 요청의 변경: " + order_title(order.text);
      auto discarded = await_discard(runner, git_);
      // The note promises a backup, so it needs both a discard that succeeded and a backup that
      // was made.
      if (discarded.kind == DiscardOutcome::Kind::done && discarded.backed_up)
        result += "\n\n(하던 변경은 팀 코드에 넣지 않았어요 — 리더의 내 변경 백업에 있어요)";
    }
  } else {
    // The text tells a run that was sent a cancel from one that stopped for another reason.
    result = slot->cancel_sent ? "취소됨" : "Stopped";
    if (!plan) {
      runner.pending_discard = "멈춘 요청의 변경: " + order_title(order.text);
      (void)await_discard(runner, git_);
    }
  }
  send_finish(runner, {order.id, status, result, run.steps, commit, plan ? std::nullopt : std::optional<Order>(order)},
              board_update_);
}

void OrderWork::settle_finishes(TeamRunner& runner) {
  // The list is swapped out first because send_finish() may append to it. A finish that fails
  // again waits for the next call instead of being retried in this loop.
  for (auto& finish : std::exchange(runner.unsent_finishes, {})) send_finish(runner, std::move(finish), board_update_);

  // Plan orders of this device that nothing here holds any more (the app ended during the run).
  std::vector<std::string> held;
  for (const auto* slot : {&runner.leader_run, &runner.plan_run})
    if (*slot) held.push_back((*slot)->order.id);
  // Plan orders of stopped runs are still to be ended by finish_order(), so they are no orphans.
  for (const auto& s : runner.stopped_runs) held.push_back(s.order_id);
  for (const auto& f : runner.unsent_finishes) held.push_back(f.order_id);
  std::vector<std::string> orphans;
  // The device must be set and equal to this one; a running order without a device is left to the
  // leader's pass.
  for (const auto& o : runner.view.orders)
    if (o.status == "running" && o.mode == "plan" && o.runner_device_id == runner.ids.device_id &&
        std::find(held.begin(), held.end(), o.id) == held.end())
      orphans.push_back(o.id);
  for (const auto& id : orphans) {
    auto reply = post_order_finish(*runner.client, runner.ids, id, "failed", kOrphanText, nullptr, std::nullopt);
    if (reply) upsert_order(runner, *reply);
    else runner.view.error = "finish: " + team_http_error_text(reply.error());
  }
}

// The outcome can be dropped: a failure has already gone to sync_failed(), and the discard stays
// pending.
void OrderWork::run_pending_discard(TeamRunner& runner) { (void)await_discard(runner, git_); }

}  // namespace vornix::team
