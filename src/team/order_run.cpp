/*
 * Carries one order through the agent and reports on it meanwhile. order_progress_task posts the
 * run to the blocking pool and stays on its own thread, sending the newest steps to the platform
 * after letting changes gather. The run feeds its events into the step log through
 * order_step_sink, and both sides share that log and a small end record. When the run is over, its
 * outcome and closed steps go to the session and the runner is woken.
 */
#include "team/order_run.hpp"

#include <atomic>
#include <nlohmann/json.hpp>

#include "agent/conversation/agent_state.hpp"
#include "agent/conversation/chat_store.hpp"
#include "base/pool.hpp"
#include "base/utf8.hpp"

namespace vornix::team {

std::string order_user_message(const Order& order) { return "[" + order.author_name + "] " + order.text; }

agent::EventObserver order_step_sink(std::shared_ptr<OrderStepLog> log) {
  return [log = std::move(log)](const nlohmann::json& event) { agent_event_to_step(*log, event); };
}

namespace {

// The newest non-blank assistant text after the newest user message.
std::string result_text(const std::vector<agent::ChatMessage>& history) {
  // Walks back from the newest message and stops at the newest user message, so an answer to an
  // earlier order is not taken for this one. For user, assistant "A", user, assistant "" it gives
  // kNoResultText, not "A".
  for (auto it = history.rbegin(); it != history.rend(); ++it) {
    if (!it->is_object()) continue;
    auto role = it->find("role");
    if (role == it->end() || !role->is_string()) continue;
    if (*role == "user") break;
    if (*role != "assistant") continue;
    auto content = it->find("content");
    if (content == it->end() || !content->is_string()) continue;
    auto trimmed = utf8::trim(content->get_ref<const std::string&>());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return kNoResultText;
}

}  // namespace

OrderRunOutcome run_order_with_agent(const app::AppHandle& app, const OrderRunRequest& request,
                                     const agent::RunServices& services) {
  const std::string message = order_user_message(request.order);
  const bool plan = request.plan || request.order.mode == "plan";
  auto agent = app.state<agent::AgentState>();
  if (!agent) return OrderRunOutcome::failed(kAgentUnavailable, false);

  // The run guard: whichever run marks the conversation first wins.
  auto marked = agent->running.write([&](agent::RunTable& table) {
    // insert gives false when the conversation is already in the table. Testing and marking in one
    // write leaves no gap for a second run to slip into.
    return table.running.insert(request.conversation).second;
  });
  if (!marked || !*marked) return OrderRunOutcome::failed(kAgentBusy, false);
  try {
    // Until the agent task starts, each failure must take the mark out again, or the conversation
    // would stay busy. These failures also pass started = false, since the run has not begun.
    if (auto recorded = agent::record_conversation_folder(*agent, request.conversation, request.folder); !recorded) {
      (void)agent->running.write([&](agent::RunTable& table) { table.running.erase(request.conversation); });
      return OrderRunOutcome::failed(recorded.error(), false);
    }
    agent::append_chat_message(app, request.conversation, nlohmann::json{{"role", "user"}, {"content", message}});
  } catch (const std::exception& e) {
    (void)agent->running.write([&](agent::RunTable& table) { table.running.erase(request.conversation); });
    return OrderRunOutcome::failed(e.what(), false);
  }

  auto observer = std::make_shared<const agent::EventObserver>(order_step_sink(request.step_log));
  auto [outcome, cancelled] = agent::agent_run_task(app, request.conversation, request.folder, request.system,
                                                    observer, request.run_id, plan, services);
  // Cancellation is tested first, so a cancelled run counts as halted even when it also carries an
  // error or a result.
  if (cancelled) return OrderRunOutcome::halted();
  if (!outcome) return OrderRunOutcome::failed(outcome.error().text);
  return OrderRunOutcome::done(result_text(agent::read_chat_history(app, request.conversation)));
}

std::string progress_body(const TeamIds& ids, const std::string& order_id, const Json& steps) {
  Json body = {{"projectId", ids.project_id},
               {"activityId", ids.activity_id},
               {"deviceId", ids.device_id},
               {"orderId", order_id},
               {"steps", steps}};
  // Invalid UTF-8 in a step is replaced, because the default handler of dump throws and the report
  // would be lost.
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void order_progress_task(ProgressTask task) {
  struct RunEnd {
    std::mutex mutex;
    std::optional<OrderRunOutcome> outcome;
    std::atomic<bool> done{false};
  };
  // Shared, like the log, because the pool thread still wakes the signal after setting done, when
  // this function may already have returned.
  auto end = std::make_shared<RunEnd>();
  auto log = task.step_log;
  auto& clock = *task.clock;
  blocking_pool().post([end, log, run = task.run, app = task.app, request = task.request] {
    // Stands as the outcome when the run throws something that is not a std::exception.
    OrderRunOutcome outcome = OrderRunOutcome::failed("the order run ended abnormally");
    try {
      outcome = run(app, request);
    } catch (const std::exception& e) {
      outcome = OrderRunOutcome::failed(e.what());
    } catch (...) {
    }
    {
      std::lock_guard lock(end->mutex);
      end->outcome = std::move(outcome);
    }
    // Set after the outcome is stored and before the wake, so a reporter that sees done also finds
    // the outcome.
    end->done = true;
    // The reporter waits on the log's signal for changes and for the end alike.
    log->changed_signal.wake();
  });

  using namespace std::chrono_literals;
  while (!end->done) {
    // Wait for a change (or the end).
    clock.wait_for(log->changed_signal, 24h);
    if (end->done) break;
    // Let changes gather for a second, unless the run ends first.
    const auto deadline = clock.steady_now() + 1s;
    while (!end->done && clock.wait_until(log->changed_signal, deadline)) {
    }
    if (end->done) break;
    Json steps;
    {
      std::lock_guard lock(log->mutex);
      // A wake does not prove a change: a tool result that matches no call signals too.
      if (!log->changed) continue;
      log->changed = false;
      // Copied under the lock and sent after its release, so a slow request does not hold up the
      // agent's events.
      steps = last_steps(*log);
    }
    // The reply and any failure are dropped; the next report carries the whole window again.
    try {
      (void)send_team_json(*task.client,
                           {std::string(kProgressPath), {}, progress_body(task.ids, task.order_id, steps)});
    } catch (...) {
    }
  }

  FinishedRun finished;
  {
    std::lock_guard lock(end->mutex);
    finished.outcome = end->outcome.value_or(OrderRunOutcome::failed("the order run ended abnormally"));
  }
  finished.run_id = task.run_id;
  // Changes not yet reported when the loop ended are not lost, as the closing steps travel with
  // the finished run.
  finished.steps = std::make_shared<const Json>(close_step_log(*log));
  (void)task.session->finished_runs.write([&](auto& list) { list.push_back(std::move(finished)); });
  // The run is in the list before the wake, so the woken runner can find it.
  task.session->wake.wake();
}

}  // namespace vornix::team
