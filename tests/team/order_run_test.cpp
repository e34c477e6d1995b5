// An order run through the real agent run task, against the relay stand-in's scripted model.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "agent/agent_module.hpp"
#include "agent/conversation/agent_state.hpp"
#include "agent/conversation/chat_store.hpp"
#include "agent/conversation/run_guards.hpp"
#include "local-platform/platform_ai_server.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "team/order_run.hpp"

namespace vornix::team {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Scripts a complete streamed reply with one piece of text, a "stop" finish and the closing
// marker.
test::AiReply answer(const std::string& text) {
  return test::AiReply::stream().send(test::sse_text(text)).send(test::sse_finish("stop")).send(test::sse_done());
}

struct RunHarness {
  test::PlatformAiServer ai;
  test::TempDir temp;
  test::TestApp app;
  agent::RunServices services;
  std::shared_ptr<agent::AgentState> agent;
  // Must be the workspace folder plus the activity id, matching the workspace setting below and
  // the "act-1" in the requests.
  fs::path dir = temp.path() / "ws" / "act-1";

  explicit RunHarness(bool with_agent = true) {
    fs::create_directories(dir);
    app.settings.server = ai.origin();
    app.settings.workspace = (temp.path() / "ws").string();
    services.runtime_root = [](const app::AppHandle&) -> Result<fs::path> { return fs::path("/opt/rt"); };
    // The loop is the program's own, so runs go through the real steps; only the runtime root and
    // the clock are replaced.
    services.loop = agent::program_run_services().loop;
    services.clock = std::make_shared<FakeClock>();
    // Without this registration the app has no agent state and the agent pointer stays null, which
    // is how the "agent unavailable" case is made.
    if (with_agent) {
      agent::agent_module(services)->register_states(*app.states);
      agent = app.states->get<agent::AgentState>();
    }
  }

  // Builds a request with a fresh step log on the harness clock and a fixed run id, which the
  // events are later compared with. The plan flag stands for a plan claim and is separate from the
  // order's mode.
  OrderRunRequest request(const std::string& author, const std::string& text, const std::string& mode,
                          bool plan = false) {
    Order order;
    order.id = "o1";
    order.author_name = author;
    order.text = text;
    order.mode = mode;
    return {"act-1", dir, "SYS", order, std::make_shared<OrderStepLog>(*services.clock), 1073741900, plan};
  }
  OrderRunOutcome run(const OrderRunRequest& r) { return run_order_with_agent(app.handle(), r, services); }
  std::vector<json> agent_events() {
    std::lock_guard lock(app.shell->mutex);
    std::vector<json> out;
    // Other events are passed over before parsing, so only "agent" payloads need to be JSON.
    for (const auto& e : app.shell->events)
      if (e.name == "agent") out.push_back(json::parse(e.payload));
    return out;
  }
};

TEST(OrderRunTest, TheOrderIsStoredSentAsAnOrderAndAnswered) {
  RunHarness h;
  // The reply is queued for requests labelled "order". The checks below confirm that one such
  // request was made and none labelled "chat".
  h.ai.queue_chat_for("order", answer("파랗게 바꿨어요."));
  auto request = h.request("Mina", "make the button blue", "build");
  EXPECT_EQ(h.run(request), OrderRunOutcome::done("파랗게 바꿨어요."));

  auto sent = h.ai.chat_requests_of("order");
  ASSERT_EQ(sent.size(), 1u);
  auto body = json::parse(sent[0].body);
  // The author's name goes in brackets before the text, and the stored history has the same form.
  EXPECT_EQ(body["messages"].back(), json({{"role", "user"}, {"content", "[Mina] make the button blue"}}));
  EXPECT_TRUE(h.ai.chat_requests_of("chat").empty());

  auto stored = agent::load_chat_file(h.dir);
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0]["content"], "[Mina] make the button blue");
  EXPECT_EQ(stored[1]["content"], "파랗게 바꿨어요.");

  // The steps came through the sink; the page got every event with the run's id.
  EXPECT_EQ(request.step_log->steps,
            std::vector<Json>{json::parse(R"({"content":"파랗게 바꿨어요.","role":"assistant","running":false})")});
  auto events = h.agent_events();
  // Without this check the loop below would pass on an empty list.
  ASSERT_FALSE(events.empty());
  for (const auto& e : events) EXPECT_EQ(e["id"], 1073741900u) << e.dump();
  EXPECT_FALSE(agent::agent_run_busy(h.app.handle(), "act-1")) << "the mark is gone";
}

TEST(OrderRunTest, PlanRunsOnlyForPlanModeOrAPlanClaim) {
  struct Case {
    std::string mode;
    bool claim_plan;
    bool plan;
  };
  // Either condition is enough: "build" with a plan claim runs as a plan. The mode must match
  // exactly, so "PLAN" does not.
  const std::vector<Case> cases = {
      {"plan", false, true}, {"PLAN", false, false}, {"off", false, false},
      {"", false, false},    {"build", true, true},
  };
  for (const auto& c : cases) {
    RunHarness h;
    h.ai.queue_chat_for("order", answer("ok"));
    EXPECT_EQ(h.run(h.request("", "t", c.mode, c.claim_plan)).kind, OrderRunOutcome::Kind::done) << c.mode;
    auto body = json::parse(h.ai.chat_requests_of("order").at(0).body);
    // The mode is not visible in the outcome, so it is read from the heading in the first message
    // sent to the model.
    const bool plan = body["messages"][0]["content"].get<std::string>().find("# Mode: Plan") != std::string::npos;
    EXPECT_EQ(plan, c.plan) << c.mode << " " << c.claim_plan;
    EXPECT_EQ(body["messages"].back()["content"], "[] t") << "an empty name keeps its brackets";
  }
}

TEST(OrderRunTest, ResultIsTheNewestAnswerAfterTheOrder) {
  RunHarness h;
  // An older answer before the order's own message is never its result.
  agent::save_chat_file(h.dir,
                        {json{{"role", "user"}, {"content", "전에"}}, json{{"role", "assistant"}, {"content", "old"}}});
  // The new answer is only white space, so the fixed text for a finished order is returned.
  // Getting "old" would mean the search went back past the order's own message.
  h.ai.queue_chat_for("order", answer("   \n "));
  EXPECT_EQ(h.run(h.request("Mina", "t", "build")), OrderRunOutcome::done("완료했어요."));
}

TEST(OrderRunTest, RunsThatNeverStartOrEndBadly) {
  {
    RunHarness h(false);
    EXPECT_EQ(h.run(h.request("Mina", "t", "build")), OrderRunOutcome::failed("agent unavailable", false));
  }
  {
    RunHarness h;
    (void)h.agent->running.write([](agent::RunTable& t) { t.running.insert("act-1"); });
    // The activity was marked as running by hand. The refusal comes before the order is stored or
    // sent, and started is false.
    EXPECT_EQ(h.run(h.request("Mina", "t", "build")), OrderRunOutcome::failed("AI가 아직 다른 작업 중이에요", false));
    EXPECT_TRUE(agent::load_chat_file(h.dir).empty()) << "history untouched";
    EXPECT_TRUE(h.ai.chat_requests().empty());
    EXPECT_TRUE(agent::agent_run_busy(h.app.handle(), "act-1")) << "the other run keeps its mark";
  }
  {
    RunHarness h;
    h.ai.queue_chat_for("order", test::AiReply::status(400, R"({"error":{"message":"bad model"}})"));
    auto outcome = h.run(h.request("Mina", "t", "build"));
    EXPECT_EQ(outcome.kind, OrderRunOutcome::Kind::failed);
    EXPECT_NE(outcome.text.find("bad model"), std::string::npos) << outcome.text;
    // Here the model was reached before the failure, so started is true, unlike in the two
    // refusals above.
    EXPECT_TRUE(outcome.started);
  }
  {
    // Cancelled while the model streams: halted, whatever error the run ends with.
    RunHarness h;
    // The reply is held open after its first text, so the run is still streaming when the cancel
    // arrives.
    h.ai.queue_chat_for("order", test::AiReply::stream().send(test::sse_text("하는 중")).hold());
    auto request = h.request("Mina", "t", "build");
    // The run blocks this thread, so the cancel comes from another. It waits for the first step,
    // which proves that text has arrived, and takes the log's lock because the run may be writing
    // to it.
    std::thread canceller([&] {
      (void)test::wait_until([&] {
        std::lock_guard lock(request.step_log->mutex);
        return !request.step_log->steps.empty();
      });
      agent::cancel_agent_run(*h.agent, request.run_id);
    });
    EXPECT_EQ(h.run(request), OrderRunOutcome::halted());
    // The thread uses the harness and the request by reference, so it must end before they leave
    // scope.
    canceller.join();
  }
}

}  // namespace
}  // namespace vornix::team
