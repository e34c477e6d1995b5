#include "agent/agent_module.hpp"

#include "agent/conversation/agent_state.hpp"
#include "agent/conversation/chat_commands.hpp"

namespace vornix::agent {
namespace {

class AgentModule : public command::Module {
 public:
  std::string_view name() const override { return "agent"; }
  void register_states(shell::StateRegistry& registry) override { registry.manage(std::make_shared<AgentState>()); }
  void provide_commands(command::Dispatcher& dispatcher) override { provide_chat_commands(dispatcher); }
  std::vector<std::string_view> events() const override { return {"agent"}; }
};

}  // namespace

std::shared_ptr<command::Module> agent_module() { return std::make_shared<AgentModule>(); }

}  // namespace vornix::agent
