/*
 * Drives a team session: a loop runs a sync pass, answers the sync waiters, publishes the view and
 * sleeps until its pause ends or the session is woken. Other threads steer it only by setting a
 * session flag or adding to a locked list and then waking it, in that order. A stop request goes
 * through shut_down, which gives up leadership, waits a while for cancelled runs and takes the
 * session off the registry; exiting leaves the loop without that. Git work runs on the blocking
 * pool, while the runner waits for it and keeps its lease renewed.
 */
#include "team/team_runner.hpp"

#include <algorithm>

#include "base/pool.hpp"
#include "team/order_finish.hpp"
#include "team/team_lease.hpp"

namespace vornix::team {

using namespace std::chrono_literals;

// ---- sessions and the registry ----

void SyncChannel::send(SyncAnswer answer) {
  {
    std::lock_guard lock(mutex_);
    // The first answer wins; a second one, or one sent after close, is dropped.
    if (answer_ || closed_) return;
    answer_ = std::move(answer);
  }
  cv_.notify_all();
}

void SyncChannel::close() {
  {
    // Closing leaves an answer already sent in place, so a receiver that comes later still gets
    // it.
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

std::optional<SyncAnswer> SyncChannel::receive(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping, so an answer sent before receive was called is not
  // missed. The answer is copied out and stays in the channel.
  cv_.wait_for(lock, bound, [&] { return answer_.has_value() || closed_; });
  return answer_;
}

// Members are initialised in the order of their declaration, so activity_id is already set when
// initial_view reads it; the parameter id has been moved from by then.
TeamSession::TeamSession(std::string id, std::filesystem::path folder, std::string system_text)
    : activity_id(std::move(id)),
      dir(std::move(folder)),
      system(std::move(system_text)),
      title(std::string(kDefaultAppTitle)),
      snapshot(initial_view(activity_id)) {}

std::shared_ptr<TeamSession> new_team_session(const std::string& activity_id, const std::filesystem::path& dir,
                                              const std::string& system) {
  return std::make_shared<TeamSession>(activity_id, dir, system);
}

// The shared pointer is copied under the lock, so the session outlives its removal from the map
// for as long as the caller holds it. An unknown id gives null.
std::shared_ptr<TeamSession> find_team_session(TeamRegistry& registry, std::string_view activity_id) {
  return registry.sessions.read([&](const auto& map) -> std::shared_ptr<TeamSession> {
    auto it = map.find(activity_id);
    return it == map.end() ? nullptr : it->second;
  });
}

TeamStateView snapshot_team_session(const TeamSession& session) {
  return session.snapshot.read([](const TeamStateView& v) { return v; });
}

std::shared_ptr<SyncChannel> request_deploy_sync(TeamSession& session) {
  auto channel = std::make_shared<SyncChannel>();
  // Listed before the wake, so the pass that the wake starts finds the waiter. If it could not be
  // added, closing the channel spares the receiver the full wait.
  auto added = session.sync_waiters.write([&](auto& list) { list.push_back(channel); });
  if (!added) channel->close();
  session.wake.wake();
  return channel;
}

void stop_team_runners(TeamRegistry& registry, std::chrono::milliseconds bound) {
  std::vector<std::shared_ptr<RunnerThread>> threads;
  {
    std::lock_guard lock(registry.threads_mutex);
    // Taking the list out under the lock keeps the waiting below outside it, and makes a second
    // call, such as the destructor's after on_exit, find nothing to do.
    threads.swap(registry.threads);
  }
  for (auto& t : threads) {
    // The flags are set before the wake; a runner woken first could see them unset and go back to
    // sleep.
    t->session->exiting = true;
    if (t->client) t->client->cancelled->store(true);
    t->session->wake.wake();
  }
  // One deadline serves the whole list: with a bound of 1 s, three stuck threads cost about 1 s
  // together, not 3.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (auto& t : threads) {
    std::unique_lock lock(t->mutex);
    bool done = t->cv.wait_until(lock, deadline, [&] { return t->done; });
    lock.unlock();
    // Joined only once done is set, so the join is short. Otherwise the thread is detached,
    // because destroying a joinable std::thread ends the program.
    if (done && t->thread.joinable()) t->thread.join();
    else if (t->thread.joinable()) t->thread.detach();
  }
}

TeamRegistry::~TeamRegistry() { stop_team_runners(*this); }

// ---- the default order work ----

void TeamWork::finish_order(TeamRunner& runner, FinishedRun run) {
  // Removing the entry is what lets the wait in shut_down end before its deadline.
  std::erase_if(runner.stopped_runs, [&](const StoppedRun& s) { return s.run_id == run.run_id; });
}

std::shared_ptr<GitJob> TeamWork::start_follower_sync(TeamRunner&) {
  // Returned already finished, so await_git_job reports the failure at once without waiting.
  auto job = std::make_shared<GitJob>();
  job->finish(fail("git is not available in this build"));
  return job;
}

std::string TeamWork::order_title(const std::string& text) { return team::order_title(text); }

// Stores the result before waking, so a waiter that wakes finds it.
void GitJob::finish(Result<GitJobResult> r) {
  (void)result.write([&](auto& slot) { slot = std::move(r); });
  done.wake();
}

// ---- the runner ----

TeamRunner new_team_runner(std::shared_ptr<TeamClient> client, app::AppHandle app, TeamIds ids,
                           std::shared_ptr<TeamSession> session, std::function<void(const TeamRunner&)> publish,
                           std::shared_ptr<TeamWork> work, Clock& clock) {
  TeamRunner runner;
  // Must come before session is moved into the runner below.
  runner.view = snapshot_team_session(*session);
  runner.ids = std::move(ids);
  runner.client = std::move(client);
  runner.app = std::move(app);
  runner.session = std::move(session);
  runner.publish = std::move(publish);
  runner.work = work ? std::move(work) : std::make_shared<TeamWork>();
  runner.clock = &clock;
  return runner;
}

void publish_team_state(TeamRunner& runner) {
  try {
    (void)runner.session->snapshot.write([&](TeamStateView& v) { v = runner.view; });
  } catch (...) {
  }
  // A solo activity's passes find the same view time after time; the page hears of it only when
  // it changed. A team's view is sent every time: the page redraws what ages with the clock.
  std::string shown = view_json(runner.view);
  // Compared before shown is moved into last_published on the next line.
  const bool same = runner.view.mode == "solo" && runner.last_published == shown;
  runner.last_published = std::move(shown);
  if (same) return;
  if (runner.publish) runner.publish(runner);
}

void refresh_running_ids(TeamRunner& runner) {
  // The leader's run takes precedence when a plan run exists too; with neither, both ids are
  // cleared so that the view names no ended run.
  const RunSlot* slot = runner.leader_run ? &*runner.leader_run : runner.plan_run ? &*runner.plan_run : nullptr;
  if (slot) {
    runner.view.running_order_id = slot->order.id;
    runner.view.agent_request_id = slot->run_id;
  } else {
    runner.view.running_order_id.reset();
    runner.view.agent_request_id.reset();
  }
}

namespace {

void answer_sync_waiters(TeamRunner& runner) {
  // A solo activity has no team head, so its waiters get a success without a value.
  SyncAnswer answer = std::optional<std::string>();
  if (runner.view.mode == "solo") {
    answer = std::optional<std::string>();
  } else if (runner.leader_run || !runner.stopped_runs.empty()) {
    // A stopped run may still write to the folder: the follower has not synced meanwhile.
    answer = fail("AI가 팀 요청을 처리하고 있어요. 끝난 뒤에 배포해 주세요.");
  } else if (runner.plan_run) {
    answer = fail("AI가 계획을 세우고 있어요. 끝난 뒤에 배포해 주세요.");
  } else if (runner.view.sync.status != "error") {
    answer = runner.work->read_local_main_head(runner.session->dir);
  } else {
    answer = fail("팀 저장소와 맞추지 못했어요: " + runner.view.sync.message.value_or(""));
  }
  // take_all empties the list, so a waiter is answered once, and one added from now on waits for a
  // later pass.
  for (auto& waiter : take_all(runner.session->sync_waiters)) waiter->send(answer);
}

bool any_order_with_status(const TeamStateView& view, std::string_view a, std::string_view b) {
  return std::any_of(view.orders.begin(), view.orders.end(),
                     [&](const Order& o) { return o.status == a || o.status == b; });
}

// Leaves the loop: false when a team_start took the session back meanwhile.
bool shut_down(TeamRunner& runner, TeamRegistry* registry) {
  auto& session = *runner.session;
  if (runner.is_leader) {
    // The run is cancelled before the lease is released, so that another leader does not start
    // while it is still uncancelled. The reply is ignored: a failed release does not hold up the
    // end.
    step_down_from_leader(runner);
    (void)request_lease(*runner.client, runner.ids, true, false, false);
  }
  // Also reached by a runner that does not lead. After the branch above, leader_run is empty and
  // no second entry is added.
  step_down_from_leader(runner);
  if (runner.plan_run) {
    // The plan run is waited for like a stopped leader run, so that its order is finished.
    RunSlot slot = std::move(*runner.plan_run);
    runner.plan_run.reset();
    runner.work->cancel_agent_run(slot.run_id);
    runner.stopped_runs.push_back({slot.run_id, runner.work->order_title(slot.order.text), slot.order.id, true});
  }
  // Waits up to 20 s in slices of at most 100 ms, handing finished runs to finish_order, which has
  // to clear their stopped_runs entries. Runs still listed at the deadline are given up.
  const auto deadline = runner.clock->steady_now() + 20s;
  while (!runner.stopped_runs.empty() && runner.clock->steady_now() < deadline && !session.exiting) {
    runner.clock->wait_until(session.wake, std::min(deadline, runner.clock->steady_now() + 100ms));
    for (auto& run : take_all(session.finished_runs)) runner.work->finish_order(runner, std::move(run));
  }
  refresh_running_ids(runner);
  runner.view.role.reset();
  publish_team_state(runner);
  if (!registry) return true;
  bool end = true;
  try {
    (void)registry->sessions.write([&](auto& map) {
      // Tested under the registry's lock: if the stop request was withdrawn during the wait, the
      // session stays listed and the loop goes on with it.
      if (!session.stop_requested && !session.exiting) {
        end = false;
        return;
      }
      auto it = map.find(session.activity_id);
      // The pointers are compared so that a newer session under the same id is not removed.
      if (it != map.end() && it->second == runner.session) map.erase(it);
    });
  } catch (...) {
  }
  return end;
}

}  // namespace

void step_down_from_leader(TeamRunner& runner) {
  runner.is_leader = false;
  runner.leader_saved = false;
  if (runner.leader_run) {
    // Moving from the optional leaves it engaged, so the reset is needed to mark the run as gone.
    // The entry in stopped_runs keeps its ids until the run is reported finished.
    RunSlot slot = std::move(*runner.leader_run);
    runner.leader_run.reset();
    runner.work->cancel_agent_run(slot.run_id);
    runner.stopped_runs.push_back({slot.run_id, runner.work->order_title(slot.order.text), slot.order.id, false});
  }
  refresh_running_ids(runner);
}

// The slow interval applies to solo activities and from the third failed poll on. With orders
// queued or running the pause is capped at 900 ms: an idle interval of 5 s becomes 900 ms, one of
// 500 ms stays.
std::chrono::nanoseconds runner_pause(const TeamRunner& runner) {
  if (runner.view.mode == "solo" || runner.failed_polls > 2) return runner.slow_interval;
  if (any_order_with_status(runner.view, "queued", "running"))
    return std::min<std::chrono::nanoseconds>(runner.idle_interval, 900ms);
  return runner.idle_interval;
}

void team_runner(TeamRunner& runner, TeamRegistry* registry) {
  auto& session = *runner.session;
  while (true) {
    if (session.exiting) break;
    if (session.stop_requested) {
      if (shut_down(runner, registry)) break;
      continue;
    }
    // Cleared before the pass, so waiters are answered only if this pass completes its sync;
    // otherwise they stay listed. An exception becomes the view's error and the loop carries on.
    runner.sync_done = false;
    try {
      team_sync(runner);
    } catch (const std::exception& e) {
      runner.view.error = e.what();
    } catch (...) {
      runner.view.error = "team pass failed";
    }
    if (session.exiting) break;
    if (runner.view.mode == "solo" || runner.sync_done) answer_sync_waiters(runner);
    publish_team_state(runner);
    runner.clock->wait_for(session.wake, runner_pause(runner));
  }
  // Waiters left at the end are closed, so their receivers return at once instead of waiting out
  // their bound.
  for (auto& waiter : take_all(session.sync_waiters)) waiter->close();
}

void sync_summary(TeamRunner& runner, const GitJobResult& result) {
  gitsync::sync_summary(runner.view.sync, result, *runner.clock);
}

void sync_failed(TeamRunner& runner, const std::string& text) {
  runner.view.sync.status = "error";
  runner.view.sync.message = text;
  runner.view.sync.at = now_utc_text(*runner.clock);
}

std::shared_ptr<GitJob> start_git_job(std::function<Result<GitJobResult>()> fn) {
  auto job = std::make_shared<GitJob>();
  // The task shares ownership of the job, so the job outlives a caller that stops waiting. The
  // preset failure covers exceptions of unknown type, and finish runs in each case, as the waiter
  // depends on it.
  blocking_pool().post([job, fn = std::move(fn)] {
    Result<GitJobResult> result = fail("the git job ended abnormally");
    try {
      result = fn();
    } catch (const std::exception& e) {
      result = fail(std::string("the git job ended abnormally: ") + e.what());
    } catch (...) {
    }
    job->finish(std::move(result));
  });
  return job;
}

Result<GitJobResult> await_git_job(TeamRunner& runner, GitJob& job) {
  // Copies the result without emptying the slot, so it can be asked repeatedly.
  auto take_result = [&]() -> std::optional<Result<GitJobResult>> {
    return job.result.read([](const auto& slot) { return slot; });
  };
  auto wait_done = [&](std::chrono::nanoseconds d) {
    // Fixed before the loop, so early wakes do not lengthen the wait. After a timeout the slot is
    // checked once more for a result that has just arrived.
    const auto deadline = runner.clock->steady_now() + d;
    while (true) {
      if (take_result()) return true;
      if (runner.session->exiting) return false;
      if (!runner.clock->wait_until(job.done, deadline)) return take_result().has_value();
    }
  };
  // A job that ends within show_syncing_delay never shows as syncing. A longer one is waited for
  // in keep_alive_interval slices, with the lease renewed between them so that a leader keeps it
  // during slow git work.
  if (!wait_done(runner.show_syncing_delay)) {
    runner.view.sync.status = "syncing";
    publish_team_state(runner);
    while (!wait_done(runner.keep_alive_interval)) {
      // On exit only the waiting stops; the job itself is not cancelled and may still run on the
      // pool.
      if (runner.session->exiting) return fail("the program is ending");
      if (runner.is_leader) renew_lease(runner);
    }
  }
  return *take_result();
}

}  // namespace vornix::team
