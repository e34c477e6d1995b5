#pragma once
// The lease that makes one device the team's leader, the failure notices of the state poll, and
// the claims of queued orders.
#include <string>

#include "team/team_client.hpp"
#include "team/team_runner.hpp"

namespace vornix::team {

inline constexpr std::string_view kLeasePath = "/api/desktop/build/lease";
inline constexpr std::string_view kClaimPath = "/api/desktop/build/orders/claim";
inline constexpr std::string_view kClaimPlanPath = "/api/desktop/build/orders/claim-plan";

TeamResult<LeaseReply> request_lease(const TeamClient& client, const TeamIds& ids, bool release, bool takeover,
                                     bool force);
void apply_lease_reply(TeamRunner& runner, const LeaseReply& reply);
void renew_lease(TeamRunner& runner);
void team_status_notice(TeamRunner& runner, TeamRequestError error);
// The body of a claim: projectId, activityId and deviceId in ascending key order.
std::string claim_body(const TeamIds& ids);
TeamResult<Claimed> claim_order(const TeamClient& client, std::string_view path, const std::string& body);

}  // namespace vornix::team
