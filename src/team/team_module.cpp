#include "team/team_module.hpp"

#include "team/team_registry.hpp"

namespace vornix::team {
namespace {

class TeamModule : public command::Module {
 public:
  std::string_view name() const override { return "team"; }
  void register_states(shell::StateRegistry& registry) override { registry.manage(std::make_shared<TeamRegistry>()); }
  std::vector<std::string_view> events() const override { return {"team-state"}; }
};

}  // namespace

std::shared_ptr<command::Module> team_module() { return std::make_shared<TeamModule>(); }

}  // namespace vornix::team
