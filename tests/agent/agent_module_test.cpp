// The agent's commands of this build, called through the dispatcher.
#include "agent/agent_module.hpp"

#include <gtest/gtest.h>

#include "agent/conversation/agent_state.hpp"
#include "command/call.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

namespace vornix::agent {
namespace {

using test::call;

class AgentCommands : public ::testing::Test {
 protected:
  // Brings up the module in dependency order: its states are registered first, since the
  // AgentState fetched next comes from that registration, and its commands are then provided to
  // the dispatcher that the tests call.
  AgentCommands() {
    auto module = agent_module();
    module->register_states(*harness.states);
    agent = harness.states->get<AgentState>();
    dispatcher = std::make_unique<command::Dispatcher>(harness.handle());
    module->provide_commands(*dispatcher);
  }
  test::TempDir workspace;
  test::TestApp harness;
  std::shared_ptr<AgentState> agent;
  std::unique_ptr<command::Dispatcher> dispatcher;
};

TEST_F(AgentCommands, AgentResetDropsHistoryAndTheStoredConversationOfARecordedFolder) {
  auto dir = workspace.path() / "act";
  // The file lies in c1's folder, which is not recorded yet, so resetting c2 must leave it alone.
  auto chat = workspace.write("act/.vornix/chat.json", "[]");
  (void)agent->histories.write([](auto& m) { m["c1"] = nullptr, m["c2"] = nullptr; });

  // c2's folder was never recorded: only its cached history goes.
  EXPECT_EQ(call(*dispatcher, "agent_reset", R"({"conversation":"c2"})")->value(), "null");
  EXPECT_TRUE(std::filesystem::exists(chat));
  // Counts the key rather than looking at its value, because the seeded histories are null
  // pointers and a cleared value would look the same.
  EXPECT_EQ(agent->histories.read([](const auto& m) { return m.count("c2"); }), 0u);

  (void)agent->conversation_dirs.write([&](auto& m) { m["c1"] = dir; });
  EXPECT_EQ(call(*dispatcher, "agent_reset", R"({"conversation":"c1"})")->value(), "null");
  EXPECT_FALSE(std::filesystem::exists(chat));
  // The first reset took c2 and this one c1, so the map is empty.
  EXPECT_EQ(agent->histories.read([](const auto& m) { return m.size(); }), 0u);
  // The folder entry stays; a second reset finds no file and still answers null.
  EXPECT_EQ(agent->conversation_dirs.read([](const auto& m) { return m.count("c1"); }), 1u);
  EXPECT_EQ(call(*dispatcher, "agent_reset", R"({"conversation":"c1"})")->value(), "null");
}

TEST_F(AgentCommands, ChatCommandsOfLaterBuildsAreNotAvailableYet) {
  // The name is still dispatched: the outer result is dereferenced first, and the refusal is the
  // error inside it.
  EXPECT_EQ(call(*dispatcher, "agent_history", R"({"conversation":"c","dir":"/tmp"})")->error(),
            "agent_history is not available in this build");
}

}  // namespace
}  // namespace vornix::agent
