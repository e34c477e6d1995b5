#pragma once
// How an order's agent run ended, and the record its run task hands to the runner.
#include <cstdint>
#include <string>

#include "team/team_records.hpp"

namespace vornix::team {

struct OrderRunOutcome {
  enum class Kind { done, failed, halted };
  Kind kind = Kind::failed;
  std::string text;  // done: the result; failed: why; halted: empty
  // False when the run never began (no agent, or the conversation was busy): the folder holds
  // no change of this order then, so nothing of it is backed up or thrown away.
  bool started = true;

  static OrderRunOutcome done(std::string text) { return {Kind::done, std::move(text), true}; }
  static OrderRunOutcome failed(std::string text, bool started = true) {
    return {Kind::failed, std::move(text), started};
  }
  static OrderRunOutcome halted() { return {Kind::halted, {}, true}; }
  friend bool operator==(const OrderRunOutcome&, const OrderRunOutcome&) = default;
};

// An ended order run, handed from its run task to the runner through the session.
struct FinishedRun {
  OrderRunOutcome outcome;
  std::uint32_t run_id = 0;
  SharedJson steps;  // the final steps as a JSON array (null: none)
};

}  // namespace vornix::team
