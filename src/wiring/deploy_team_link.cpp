/*
 * Fills the deploy module's TeamLink with two callbacks that reach the team sessions. Each takes
 * the application handle and an activity id, looks the session up through session_of() at the
 * moment of the call, and answers nullopt when there is none. Nothing is cached between calls, so
 * a session that starts or ends later is seen by the next call.
 */
#include "wiring/deploy_team_link.hpp"

#include "team/team_registry.hpp"

namespace vornix::wiring {
namespace {

// The activity's team session; none without the team's registry or a session for the activity.
std::shared_ptr<team::TeamSession> session_of(const app::AppHandle& app, const std::string& activity_id) {
  auto registry = app.state<team::TeamRegistry>();
  if (!registry) return nullptr;
  return team::find_team_session(*registry, activity_id);
}

}  // namespace

deploy::TeamLink deploy_team_link() {
  deploy::TeamLink link;
  link.request_sync = [](const app::AppHandle& app,
                         const std::string& activity_id) -> std::optional<deploy::SyncReceiver> {
    auto session = session_of(app, activity_id);
    if (!session) return std::nullopt;
    // The sync is requested here, once; the receiver only waits on the channel, which its closure
    // keeps, so each call of it can use another time bound.
    auto channel = team::request_deploy_sync(*session);
    return deploy::SyncReceiver([channel](std::chrono::milliseconds bound) { return channel->receive(bound); });
  };
  link.mode_role = [](const app::AppHandle& app,
                      const std::string& activity_id) -> std::optional<deploy::TeamModeRole> {
    auto session = session_of(app, activity_id);
    if (!session) return std::nullopt;
    // Mode and role come from one snapshot, so they belong together.
    auto view = team::snapshot_team_session(*session);
    return deploy::TeamModeRole{view.mode, view.role};
  };
  return link;
}

}  // namespace vornix::wiring
