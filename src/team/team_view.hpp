#pragma once
// The team's state of one activity as the page sees it: the "team-state" payload and the reply
// of team_state. One writer serves both.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gitsync/summary.hpp"
#include "team/team_records.hpp"

namespace vornix::team {

// The sync line of the view, as the git jobs' summary writes it.
using TeamSyncState = gitsync::TeamSyncState;

struct TeamStateView {
  std::string activity_id;
  std::string mode = "connecting";  // "connecting", "team", "solo"
  std::optional<std::string> role;  // "leader", "follower"
  std::optional<Holder> holder;
  std::optional<Holder> me;
  std::optional<TeamInfo> team;
  std::vector<Order> orders;
  std::optional<std::string> running_order_id;
  std::optional<std::uint32_t> agent_request_id;
  TeamSyncState sync;
  std::optional<std::string> error;
  SharedJson board;
  std::optional<std::string> takeover_pending;
  std::optional<AiStats> ai;
};

// The view of a session that has heard nothing from the platform yet.
TeamStateView initial_view(const std::string& activity_id);

// Compact JSON with all fourteen members in order, null where there is no value.
void write_view(std::string& out, const TeamStateView& view);
std::string view_json(const TeamStateView& view);

}  // namespace vornix::team
