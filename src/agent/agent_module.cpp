#include "agent/agent_module.hpp"

#include <optional>
#include <system_error>

#include "agent/conversation/agent_state.hpp"

namespace vornix::agent {
namespace {

Result<std::string> agent_reset(const app::AppHandle&, const command::CommandArgs& args) {
  auto& agent = args.state<AgentState>();
  const std::string& conversation = args.text("conversation");
  (void)agent.histories.write([&](auto& map) { map.erase(conversation); });
  auto dir = agent.conversation_dirs.read([&](const auto& map) -> std::optional<std::filesystem::path> {
    if (auto it = map.find(conversation); it != map.end()) return it->second;
    return std::nullopt;
  });
  if (dir) {
    std::error_code ignored;
    std::filesystem::remove(*dir / ".vornix" / "chat.json", ignored);
  }
  return std::string("null");
}

class AgentModule : public command::Module {
 public:
  std::string_view name() const override { return "agent"; }
  void register_states(shell::StateRegistry& registry) override { registry.manage(std::make_shared<AgentState>()); }
  void provide_commands(command::Dispatcher& dispatcher) override { dispatcher.provide("agent_reset", agent_reset); }
  std::vector<std::string_view> events() const override { return {"agent"}; }
};

}  // namespace

std::shared_ptr<command::Module> agent_module() { return std::make_shared<AgentModule>(); }

}  // namespace vornix::agent
