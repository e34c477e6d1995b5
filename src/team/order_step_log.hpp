#pragma once
// The step log of one order run: the agent's events turned into the step records the team sees
// (text, thinking, tool calls, notices, questions, errors). Shared by the run's event sink, which
// writes it, and the run's reporter, which reads it and waits on changed_signal.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "base/clock.hpp"
#include "base/json_fwd.hpp"
#include "base/wake_signal.hpp"

namespace vornix::team {

inline constexpr std::size_t kStepTextLimit = 12000;
inline constexpr std::size_t kStepArgsLimit = 4000;
inline constexpr std::size_t kStepOutputLimit = 6000;
// Steps in a progress report and in the finish.
inline constexpr std::size_t kReportedSteps = 120;

struct OrderStepLog {
  explicit OrderStepLog(const Clock& clock);
  ~OrderStepLog();

  const Clock& clock;  // times the thinking steps
  WakeSignal changed_signal;
  std::mutex mutex;  // guards everything below
  std::optional<std::size_t> thinking_step;
  std::optional<std::size_t> text_step;
  std::optional<std::size_t> wait_step;
  std::vector<Json> steps;
  std::optional<std::chrono::steady_clock::time_point> thinking_started;
  bool changed = false;
};

// Records one event of the run. Never fails; missing or mistyped members take their defaults.
void agent_event_to_step(OrderStepLog& log, const Json& event);

// The last kReportedSteps steps as a JSON array, oldest first (the caller holds the lock).
Json last_steps(const OrderStepLog& log);

// Closes every step still marked running and gives the last steps as a JSON array.
Json close_step_log(OrderStepLog& log);

}  // namespace vornix::team
