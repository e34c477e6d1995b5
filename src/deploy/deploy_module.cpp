#include "deploy/deploy_module.hpp"

#include "deploy/deploy_state.hpp"

namespace vornix::deploy {
namespace {

class DeployModule : public command::Module {
 public:
  std::string_view name() const override { return "deploy"; }
  void register_states(shell::StateRegistry& registry) override { registry.manage(std::make_shared<DeployState>()); }
  std::vector<std::string_view> events() const override { return {"deploy"}; }
};

}  // namespace

std::shared_ptr<command::Module> deploy_module() { return std::make_shared<DeployModule>(); }

}  // namespace vornix::deploy
