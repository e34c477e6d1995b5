#pragma once
// One claimed order run through this device's agent, in the activity's own conversation, and the
// reporter that drives it: progress to the platform while it runs, its end handed to the runner.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "agent/run/run_request.hpp"
#include "app/app_handle.hpp"
#include "team/order_outcome.hpp"
#include "team/order_step_log.hpp"
#include "team/team_registry.hpp"
#include "team/team_runner.hpp"

namespace vornix::team {

inline constexpr const char* kAgentUnavailable = "agent unavailable";
inline constexpr const char* kAgentBusy = "AI가 아직 다른 작업 중이에요";
inline constexpr const char* kNoResultText = "완료했어요.";
inline constexpr std::string_view kProgressPath = "/api/desktop/build/orders/progress";

struct OrderRunRequest {
  std::string conversation;  // the activity id
  std::filesystem::path folder;
  std::string system;
  Order order;
  std::shared_ptr<OrderStepLog> step_log;
  std::uint32_t run_id = 0;
  bool plan = false;  // a plan claim: read-only whatever the order's mode
};

// How an order run is carried out; the program's is run_order_with_agent.
using OrderRunner = std::function<OrderRunOutcome(const app::AppHandle&, const OrderRunRequest&)>;

// "[author] text".
std::string order_user_message(const Order& order);

// The observer that feeds the run's events into its step log.
agent::EventObserver order_step_sink(std::shared_ptr<OrderStepLog> log);

OrderRunOutcome run_order_with_agent(const app::AppHandle& app, const OrderRunRequest& request,
                                     const agent::RunServices& services);

// What an order's reporter needs; the reporter owns it.
struct ProgressTask {
  OrderRunRequest request;
  TeamIds ids;
  std::string order_id;
  std::uint32_t run_id = 0;
  app::AppHandle app;
  std::shared_ptr<OrderStepLog> step_log;
  std::shared_ptr<TeamClient> client;
  std::shared_ptr<TeamSession> session;
  OrderRunner run;
  Clock* clock = &system_clock();
};

// Runs the order on a blocking-pool thread and reports its steps until it ends, then appends its
// FinishedRun to the session and wakes the runner. Blocks the calling thread meanwhile.
void order_progress_task(ProgressTask task);

// The progress body: activityId, deviceId, orderId, projectId, steps (ascending keys).
std::string progress_body(const TeamIds& ids, const std::string& order_id, const Json& steps);

}  // namespace vornix::team
