/*
 * Builds the agent's command module: each shorter agent_module overload fills in one missing
 * argument and passes on to the next, and the finished module registers its states and chat
 * commands from the services it was given.
 */
#include "agent/agent_module.hpp"

#include "agent/conversation/agent_state.hpp"
#include "agent/engine/tool_registry.hpp"
#include "agent/run/chat_commands.hpp"
#include "agent/tools/dispatcher.hpp"

namespace vornix::agent {
namespace {

class AgentModule : public command::Module {
 public:
  AgentModule(RunServices services, tools::ToolServices tool_services)
      : services_(std::move(services)), tool_services_(std::move(tool_services)) {}
  std::string_view name() const override { return "agent"; }
  void register_states(shell::StateRegistry& registry) override {
    registry.manage(std::make_shared<AgentState>());
    // Tests may have put a scripted registry in its place first.
    if (!registry.get<ToolRegistry>()) register_tool_registry(registry, tools::file_tool_registry(tool_services_));
  }
  void provide_commands(command::Dispatcher& dispatcher) override { provide_chat_commands(dispatcher, services_); }
  std::vector<std::string_view> events() const override { return {"agent"}; }

 private:
  // Kept as members because registering states and commands happens in later calls, after the
  // constructor has returned.
  RunServices services_;
  tools::ToolServices tool_services_;
};

}  // namespace

std::shared_ptr<command::Module> agent_module() { return agent_module(program_run_services()); }
// The empty braces stand for default tool services.
std::shared_ptr<command::Module> agent_module(RunServices services) { return agent_module(std::move(services), {}); }
std::shared_ptr<command::Module> agent_module(RunServices services, tools::ToolServices tool_services) {
  return std::make_shared<AgentModule>(std::move(services), std::move(tool_services));
}

}  // namespace vornix::agent
