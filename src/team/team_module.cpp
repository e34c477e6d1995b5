#include "team/team_module.hpp"

#include "team/team_commands.hpp"
#include "team/team_registry.hpp"

namespace vornix::team {
namespace {

class TeamModule : public command::Module {
 public:
  std::string_view name() const override { return "team"; }
  void register_states(shell::StateRegistry& registry) override { registry.manage(std::make_shared<TeamRegistry>()); }
  void provide_commands(command::Dispatcher& dispatcher) override { provide_team_commands(dispatcher); }
  std::vector<std::string_view> events() const override { return {"team-state"}; }
  // The runners end with the run: requests under way are cancelled and nothing more is sent.
  void on_exit(const app::AppHandle& app) override {
    if (auto registry = app.state<TeamRegistry>()) stop_team_runners(*registry);
  }
};

}  // namespace

std::shared_ptr<command::Module> team_module() { return std::make_shared<TeamModule>(); }

}  // namespace vornix::team
