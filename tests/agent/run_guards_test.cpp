// Run guards and the "agent" events of a run.
#include "agent/conversation/run_guards.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "agent/conversation/agent_events.hpp"
#include "agent_harness.hpp"
#include "support/wait.hpp"

namespace vornix::agent {
namespace {

using nlohmann::json;

class RunGuardsTest : public ::testing::Test {
 protected:
  test::AgentHarness h;
  // Leaves the observer empty, as for a run started from the page; a test that wants one sets it
  // on the result.
  RunContext context(const std::string& conversation, std::uint32_t id = 7) {
    RunContext c;
    c.app = h.handle();
    c.conversation = conversation;
    c.run_id = id;
    return c;
  }
};

TEST_F(RunGuardsTest, CancelMarksTheRunAndKillsItsShellCommandAtOnce) {
  cancel_agent_run(*h.agent, 99);  // no run carries it: only the mark
  EXPECT_TRUE(agent_run_cancelled(h.handle(), 99));
  EXPECT_FALSE(agent_run_cancelled(h.handle(), 98));
  // Cancelling an unknown run must not add an entry to the table of children.
  EXPECT_EQ(h.agent->children.read([](const auto& m) { return m.size(); }), 0u);

  pid_t child = fork();
  if (child == 0) {
    // Puts the child in a session and process group of its own, so a signal to its group cannot
    // reach the test process.
    setsid();
    execlp("sleep", "sleep", "100", static_cast<char*>(nullptr));
    // Reached only when sleep cannot be started. The child then exits normally and the WIFSIGNALED
    // check fails, instead of a second copy of the test going on.
    _exit(127);
  }
  ASSERT_GT(child, 0);
  // Enters the process id under run 5, as a running shell command would be, so the cancel has
  // something to find.
  ASSERT_TRUE(h.agent->children.write([&](auto& m) { m[5] = static_cast<std::uint32_t>(child); }));
  cancel_agent_run(*h.agent, 5);
  int status = 0;
  // Polls without blocking, so a child that was not killed fails the test at the wait's own limit
  // instead of holding it for 100 s. It also reaps the child.
  ASSERT_TRUE(test::wait_until([&] { return waitpid(child, &status, WNOHANG) == child; }));
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(agent_run_cancelled(h.handle(), 5));
  // The entry is the tool's to remove; a second cancel is harmless.
  EXPECT_EQ(h.agent->children.read([](const auto& m) { return m.count(5); }), 1u);
  cancel_agent_run(*h.agent, 5);
  (void)h.agent->children.write([](auto& m) { m.erase(5); });
}

TEST_F(RunGuardsTest, QueueBusyAndBrokenOrMissingState) {
  ASSERT_TRUE(h.agent->running.write([](RunTable& t) {
    t.running.insert("a");
    t.queued["a"] = {"one", "two"};
  }));
  EXPECT_TRUE(agent_run_busy(h.handle(), "a"));
  EXPECT_FALSE(agent_run_busy(h.handle(), "b"));
  // Taking empties the queue and keeps the order, so the next take finds nothing and no text is
  // delivered twice.
  EXPECT_EQ(take_queued_messages(context("a")), (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(take_queued_messages(context("a")).empty());

  // A handle without any registered state: the guards answer "no" instead of failing.
  app::AppHandle bare;
  EXPECT_FALSE(agent_run_busy(bare, "a"));
  EXPECT_FALSE(agent_run_cancelled(bare, 1));
  RunContext no_state;
  EXPECT_TRUE(take_queued_messages(no_state).empty());

  // Marked before the poisoning, so the false below comes from the unreadable state and not from a
  // missing mark.
  cancel_agent_run(*h.agent, 3);
  h.agent->running.poison();
  h.agent->cancelled.poison();
  EXPECT_FALSE(agent_run_busy(h.handle(), "a"));
  EXPECT_FALSE(agent_run_cancelled(h.handle(), 3));
  EXPECT_TRUE(take_queued_messages(context("a")).empty());
  cancel_agent_run(*h.agent, 4);  // skips the broken step
}

TEST_F(RunGuardsTest, RunEventsCarryTheRunIdAndReachTheObserverFirst) {
  auto transcript = h.app.shell->transcript;
  std::vector<json> observed;
  auto c = context("a", 42);
  c.observer = std::make_shared<const EventObserver>([&](const json& e) {
    observed.push_back(e);
    transcript->add("observer " + e.dump());
    // Thrown after the event is noted. The run must outlive a failing observer, so the notice
    // still reaches the page.
    if (e["kind"] == "notice") throw std::runtime_error("observer failed");
  });
  (void)transcript->take();
  // The event brings an id of its own, 1, which the run's 42 replaces.
  emit_run_event(c, {{"id", 1}, {"kind", "text"}, {"text", "hi"}});
  emit_run_event(c, {{"kind", "notice"}, {"text", "n"}});
  const std::string text_event = R"({"id":42,"kind":"text","text":"hi"})";
  const std::string notice_event = R"({"id":42,"kind":"notice","text":"n"})";
  EXPECT_EQ(transcript->take(), (std::vector<std::string>{"observer " + text_event, "emit agent " + text_event,
                                                          "observer " + notice_event, "emit agent " + notice_event}));
  // A page run has no observer; a text the page cannot take as UTF-8 still goes out.
  emit_run_event(context("a", 1), {{"kind", "text"}, {"text", std::string("\xff")}});
  // The invalid byte was replaced by U+FFFD, where a strict JSON dump would have thrown.
  EXPECT_EQ(h.agent_events().back()["text"], "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vornix::agent
