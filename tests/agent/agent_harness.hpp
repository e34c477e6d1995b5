#pragma once
// An application with a registered AgentState, a workspace root of its own and the agent's
// commands on a dispatcher, for the conversation's tests.
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/agent_module.hpp"
#include "agent/conversation/agent_state.hpp"
#include "command/call.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

namespace vornix::test {

struct AgentHarness {
  explicit AgentHarness(agent::RunServices run_services = agent::program_run_services())
      : services(std::move(run_services)) {
    std::filesystem::create_directories(root());
    app.settings.workspace = root().string();
    auto module = agent::agent_module(services);
    module->register_states(*app.states);
    agent = app.states->get<agent::AgentState>();
    make_dispatcher();
  }

  // The dispatcher keeps the handle it was made with: call again after changing the settings.
  void make_dispatcher() {
    dispatcher = std::make_unique<command::Dispatcher>(app.handle());
    agent::agent_module(services)->provide_commands(*dispatcher);
  }

  std::filesystem::path root() const { return temp.path() / "ws"; }
  // An activity folder inside the workspace root.
  std::filesystem::path activity(const std::string& name) const {
    auto dir = root() / name;
    std::filesystem::create_directories(dir);
    return dir;
  }
  app::AppHandle handle() { return app.handle(); }

  // The events sent to the page, as JSON.
  std::vector<nlohmann::json> agent_events() {
    std::lock_guard lock(app.shell->mutex);
    std::vector<nlohmann::json> out;
    for (const auto& e : app.shell->events)
      if (e.name == "agent") out.push_back(nlohmann::json::parse(e.payload));
    return out;
  }

  Result<std::string> run(const std::string& name, const nlohmann::json& args) {
    return *call(*dispatcher, name, args.dump());
  }

  agent::RunServices services;
  TempDir temp;
  TestApp app;
  std::shared_ptr<agent::AgentState> agent;
  std::unique_ptr<command::Dispatcher> dispatcher;
};

// A user message with the given text.
inline nlohmann::json user(const std::string& text) { return {{"role", "user"}, {"content", text}}; }
inline nlohmann::json assistant(const std::string& text) { return {{"role", "assistant"}, {"content", text}}; }

// The stored chat.json of a folder, parsed (null when missing or unreadable).
inline nlohmann::json stored_chat(const std::filesystem::path& dir) {
  auto text = read_file(dir / ".vornix" / "chat.json");
  return nlohmann::json::parse(text, nullptr, false);
}

}  // namespace vornix::test
