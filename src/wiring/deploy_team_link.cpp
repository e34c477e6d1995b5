#include "wiring/deploy_team_link.hpp"

#include "team/team_registry.hpp"

namespace vornix::wiring {

deploy::TeamLink deploy_team_link() {
  deploy::TeamLink link;
  link.request_sync = [](const app::AppHandle& app,
                         const std::string& activity_id) -> std::optional<deploy::SyncReceiver> {
    auto registry = app.state<team::TeamRegistry>();
    if (!registry) return std::nullopt;
    auto session = team::find_team_session(*registry, activity_id);
    if (!session) return std::nullopt;
    auto channel = team::request_deploy_sync(*session);
    return deploy::SyncReceiver([channel](std::chrono::milliseconds bound) { return channel->receive(bound); });
  };
  link.mode_role = [](const app::AppHandle& app,
                      const std::string& activity_id) -> std::optional<deploy::TeamModeRole> {
    auto registry = app.state<team::TeamRegistry>();
    if (!registry) return std::nullopt;
    auto session = team::find_team_session(*registry, activity_id);
    if (!session) return std::nullopt;
    auto view = team::snapshot_team_session(*session);
    return deploy::TeamModeRole{view.mode, view.role};
  };
  return link;
}

}  // namespace vornix::wiring
