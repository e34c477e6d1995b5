#include "app/state.hpp"

namespace vornix::app {

void register_states(shell::StateRegistry& registry, std::shared_ptr<PtyState> pty) {
  registry.manage(std::make_shared<UpdateState>());
  registry.manage(pty ? std::move(pty) : std::make_shared<PtyState>());
  registry.manage(std::make_shared<HomeState>());
  registry.manage(std::make_shared<AgentState>());
  registry.manage(std::make_shared<TeamRegistry>());
  registry.manage(std::make_shared<PreviewState>());
  registry.manage(std::make_shared<DevState>());
  registry.manage(std::make_shared<DeployState>());
}

}  // namespace vornix::app
