// The program's module list: the state objects in their fixed order, every state the command
// table names registered, the page contract's events, and the exit work of the modules.
#include "wiring/modules.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "command/command_table.hpp"
#include "support/recording_shell.hpp"
#include "update/update_state.hpp"
#include "wiring/page_contract.hpp"

namespace vornix::wiring {
namespace {

TEST(ProgramModules, RegisterTheStatesOnceInTheirOrder) {
  shell::StateRegistry registry;
  for (const auto& m : program_modules()) m->register_states(registry);
  EXPECT_EQ(registry.order(),
            (std::vector<std::string>{"UpdateState", "PtyState", "HomeState", "AgentState", "ToolRegistry",
                                      "TeamRegistry", "PreviewState", "DevState", "DeployState"}));
  // Every state argument of the table finds its object.
  for (const auto& spec : command::command_table())
    for (const auto& arg : spec.args) {
      if (arg.kind == command::ArgKind::state) {
        EXPECT_TRUE(registry.find(arg.state_name)) << spec.name << " " << arg.key;
      }
    }
}

TEST(ProgramModules, ModuleNamesAndEventsAreUniqueAndTheContractListsEveryEvent) {
  std::set<std::string_view> names;
  for (const auto& m : program_modules()) EXPECT_TRUE(names.insert(m->name()).second) << m->name();
  auto contract = nlohmann::ordered_json::parse(page_contract_json(program_modules()));
  EXPECT_EQ(contract.at("events"), nlohmann::ordered_json({"update-state", "pty-output", "pty-exit", "home-server",
                                                           "project-opened", "link-rejected", "download", "agent",
                                                           "team-state", "dev-state", "deploy", "drag-drop"}));
  EXPECT_EQ(contract.at("commands").size(), 45u);
  EXPECT_EQ(contract.at("commands").at(8).dump(),
            R"({"name":"pty_spawn","runs":"task","args":[{"key":"state","kind":"state","state":"PtyState"},)"
            R"({"key":"cols","kind":"u16"},{"key":"rows","kind":"u16"},{"key":"workspace","kind":"text"}]})");
}

TEST(ProgramModules, AWaitingUpdateIsTakenWhenTheWindowCloses) {
  test::TestApp harness;
  auto modules = program_modules();
  for (const auto& m : modules) m->register_states(*harness.states);
  auto handle = harness.handle();
  // Nothing waits: nothing is logged.
  for (const auto& m : modules) m->on_exit_requested(handle), m->on_exit(handle);
  EXPECT_TRUE(harness.log.empty());

  auto update = harness.states->get<update::UpdateState>();
  ASSERT_TRUE(update->pending.write([](auto& p) { p = update::PendingUpdate{{.version = "0.3.0"}, {1, 2}}; }));
  for (const auto& m : modules) m->on_exit_requested(handle);
  // The test program's folder is no install folder: the install is refused and logged.
  ASSERT_EQ(harness.log.size(), 1u);
  EXPECT_TRUE(harness.log[0].starts_with("update install at quit failed: update install: ")) << harness.log[0];
  EXPECT_FALSE(update->pending.read([](const auto& p) { return p.has_value(); }));
}

}  // namespace
}  // namespace vornix::wiring
