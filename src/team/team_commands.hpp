#pragma once
// The nine team commands: sessions (start, stop, state, takeover) and orders (order, revert,
// cancel, withdraw, steps).
#include <optional>
#include <string>

#include "app/app_handle.hpp"
#include "command/dispatcher.hpp"
#include "team/team_registry.hpp"

namespace vornix::team {

struct StartArgs {
  std::string project_id;
  std::string activity_id;
  std::string dir;
  std::string system;
  std::optional<std::string> title;
};

Result<void> start_team_session(const app::AppHandle& app, TeamRegistry& registry, const StartArgs& args);
void team_stop(TeamRegistry& registry, const std::string& activity_id);
// The view's JSON, or "null" without a session.
std::string team_state(TeamRegistry& registry, const std::string& activity_id);
Result<void> team_takeover(TeamRegistry& registry, const std::string& activity_id, bool force);

struct OrderArgs {
  std::string project_id;
  std::string activity_id;
  std::string order_id;  // the text of a new order for team_order
  std::optional<std::string> mode;
};

// Results as the page gets them (JSON text), or the error text.
Result<std::string> team_order(const app::AppHandle& app, TeamRegistry* registry, const OrderArgs& args);
Result<std::string> team_revert(const app::AppHandle& app, TeamRegistry* registry, const OrderArgs& args);
Result<std::string> team_cancel(const app::AppHandle& app, TeamRegistry* registry, const OrderArgs& args);
Result<std::string> team_withdraw(const app::AppHandle& app, TeamRegistry* registry, const OrderArgs& args);
Result<std::string> team_order_steps(const app::AppHandle& app, TeamRegistry* registry, const OrderArgs& args);

void provide_team_commands(command::Dispatcher& dispatcher);

}  // namespace vornix::team
