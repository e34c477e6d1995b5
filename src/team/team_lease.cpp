/*
 * Decides whether this device leads the team, by asking the platform for a lease and tracking how
 * long the last grant may be relied on. Replies and failures are written into the runner's view as
 * role, mode, holder and error text. Leadership outlasts failed requests only until the local
 * deadline. Claiming an order is a separate request under a path chosen by the caller.
 */
#include "team/team_lease.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace vornix::team {

// Renewal sends all three flags as false; release, takeover and force travel through the same
// request.
TeamResult<LeaseReply> request_lease(const TeamClient& client, const TeamIds& ids, bool release, bool takeover,
                                     bool force) {
  Json body = {{"projectId", ids.project_id}, {"activityId", ids.activity_id}, {"deviceId", ids.device_id},
               {"release", release},         {"takeover", takeover},           {"force", force}};
  return team_request<LeaseReply>(client, {std::string(kLeasePath), {}, body.dump()}, &read_lease_reply);
}

namespace {

// now + 0.8 × max(ttl, 1) seconds, the factor in single precision; saturates far in the future.
std::chrono::steady_clock::time_point renew_deadline(const Clock& clock, std::uint64_t ttl) {
  const double seconds = static_cast<double>(0.8f) * static_cast<double>(std::max<std::uint64_t>(ttl, 1));
  const auto now = clock.steady_now();
  // Converting a double too large for the clock's duration would be undefined, so the room left is
  // compared first. A ttl of 30 gives about 24 seconds, a ttl of 0 about 0.8.
  const auto max = std::chrono::steady_clock::time_point::max();
  const double room = std::chrono::duration<double>(max - now).count();
  if (seconds >= room) return max;
  return now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

bool lease_in_time(const TeamRunner& runner) {
  return runner.lease_until && runner.clock->steady_now() <= *runner.lease_until;
}

}  // namespace

void apply_lease_reply(TeamRunner& runner, const LeaseReply& reply) {
  if (reply.lease) runner.view.holder = reply.lease->holder;
  else runner.view.holder.reset();
  if (reply.leader) {
    runner.is_leader = true;
    runner.lease_until = renew_deadline(*runner.clock, reply.ttl_seconds);
    runner.view.role = "leader";
  } else {
    step_down_from_leader(runner);
    runner.view.role = "follower";
  }
}

void renew_lease(TeamRunner& runner) {
  auto reply = request_lease(*runner.client, runner.ids, false, false, false);
  if (reply) {
    apply_lease_reply(runner, *reply);
    return;
  }
  // A failed renewal does not end leadership by itself. With a ttl of 30 granted at second 0, a
  // failure at 20 changes nothing and one at 25 makes this device a follower.
  if (!runner.is_leader || lease_in_time(runner)) return;
  step_down_from_leader(runner);
  runner.view.role = "follower";
}

void team_status_notice(TeamRunner& runner, TeamRequestError error) {
  if (error.kind == TeamRequestError::Kind::status &&
      (error.status == 401 || error.status == 403 || error.status == 404)) {
    step_down_from_leader(runner);
    runner.view.mode = "solo";
    runner.view.role.reset();
    runner.view.error = error.status == 401   ? "홈 탭에서 로그인하면 팀과 함께 작업할 수 있어요"
                        : error.status == 403 ? "이 프로젝트에서 속한 팀이 없어요"
                                              : "팀 작업 공간이 없는 활동이에요";
    return;
  }
  // Failures other than 401, 403 and 404 may pass, so they are counted. The first two only show
  // their text; from the third on, a runner that has no team yet goes solo, while one with a team
  // keeps its mode and shows that it is retrying. An expired lease ends leadership at any count.
  ++runner.failed_polls;
  if (runner.is_leader && !lease_in_time(runner)) {
    step_down_from_leader(runner);
    runner.view.role = "follower";
  }
  const std::string text = team_http_error_text(error);
  if (runner.failed_polls < 3) {
    runner.view.error = text;
  } else if (!runner.view.team) {
    step_down_from_leader(runner);
    runner.view.mode = "solo";
    runner.view.role.reset();
    runner.view.error = "서버에 연결하지 못했어요: " + text;
  } else {
    runner.view.error = "서버에 연결하지 못했어요. 다시 시도하고 있어요: " + text;
  }
}

std::string claim_body(const TeamIds& ids) {
  Json body = {{"projectId", ids.project_id}, {"activityId", ids.activity_id}, {"deviceId", ids.device_id}};
  return body.dump();
}

TeamResult<Claimed> claim_order(const TeamClient& client, std::string_view path, const std::string& body) {
  return team_request<Claimed>(client, {std::string(path), {}, body}, &read_claimed);
}

}  // namespace vornix::team
