// The reporter of an order run on the fake clock: reports after a second of quiet, the last 120
// steps, nothing for the last second, the finished record, and a platform that fails or stalls.
#include <gtest/gtest.h>

#include <condition_variable>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/wait.hpp"
#include "team/order_run.hpp"
#include "team_harness.hpp"

namespace vornix::team {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A run that feeds events and then waits at a gate, as often as the test scripts it.
struct ScriptedRun {
  std::mutex mutex;
  std::condition_variable cv;
  // Counts openings instead of holding a flag, so a gate opened before the run reaches it stays
  // open. Gate i passes once the count is above i.
  int gates_open = 0;
  std::atomic<int> gates_reached{0};
  std::atomic<bool> returned{false};
  std::vector<std::vector<json>> phases;  // events fed before each gate; the last phase has no gate

  OrderRunner runner() {
    return [this](const app::AppHandle&, const OrderRunRequest& request) {
      for (std::size_t i = 0; i < phases.size(); ++i) {
        for (const auto& e : phases[i]) agent_event_to_step(*request.step_log, e);
        // The last phase ends the run without waiting: three phases have two gates, and a single
        // phase has none.
        if (i + 1 == phases.size()) break;
        std::unique_lock lock(mutex);
        // Raised only after the phase's events are in the step log, so a test that sees the count
        // knows those steps exist.
        ++gates_reached;
        cv.wait(lock, [&] { return gates_open > static_cast<int>(i); });
      }
      returned = true;
      return OrderRunOutcome::done("끝");
    };
  }
  void open() {
    std::lock_guard lock(mutex);
    ++gates_open;
    cv.notify_all();
  }
};

struct ProgressHarness : test::TeamHarness {
  std::shared_ptr<TeamClient> client;
  std::shared_ptr<TeamSession> session = new_team_session(test::TeamPlatform::kActivity, dir, "sys");
  std::string order_id = platform.add_order(R"({"status":"running","runnerDeviceId":"dev-a"})");
  std::thread reporter;
  ScriptedRun run;

  ProgressHarness() {
    client = *make_team_client(platform.origin(), [] { return std::optional<std::string>("sid=s1"); });
    refresh_team_cookies(*client);
  }
  // A test that stops early lets its run and its report go.
  ~ProgressHarness() {
    // Eight openings are more than the scripts here have gates, so the run cannot stay stuck. The
    // thread must then be joined, because destroying a joinable std::thread ends the program.
    for (int i = 0; i < 8; ++i) run.open();
    client->cancelled->store(true);
    if (reporter.joinable()) reporter.join();
  }
  // Starts the reporter on its own thread. The request and the task share one step log, so what
  // the run writes is what gets reported. Call it once per harness, since assigning over a
  // joinable thread ends the program.
  void start(OrderRunner run) {
    auto log = std::make_shared<OrderStepLog>(clock);
    OrderRunRequest request{test::TeamPlatform::kActivity, dir, "sys", Order{}, log, 77, false};
    ProgressTask task{request, {test::TeamPlatform::kProject, test::TeamPlatform::kActivity, "dev-a"},
                      order_id, 77, app, log, client, session, std::move(run), &clock};
    reporter = std::thread([task = std::move(task)]() mutable { order_progress_task(std::move(task)); });
  }
  // Returns a copy taken inside read(), so the caller can inspect it while the session goes on.
  std::vector<FinishedRun> finished() {
    return session->finished_runs.read([](const auto& l) { return l; });
  }
  std::size_t reports() { return platform.count("POST /api/desktop/build/orders/progress"); }
  json platform_steps() {
    for (auto& o : json::parse(platform.orders()))
      if (o["id"] == order_id) return o["steps"];
    return nullptr;
  }
};

json text(const std::string& t) { return {{"kind", "text"}, {"text", t}}; }

TEST(OrderProgressTest, ARunWithoutStepsSendsNothing) {
  ProgressHarness h;
  // With no events and no gate the run returns at once, and the finished record and the wake must
  // come even though there was nothing to report.
  h.run.phases = {{}};
  h.start(h.run.runner());
  h.reporter.join();
  ASSERT_EQ(h.finished().size(), 1u);
  EXPECT_EQ(h.finished()[0].outcome, OrderRunOutcome::done("끝"));
  EXPECT_EQ(h.finished()[0].run_id, 77u);
  EXPECT_EQ(*h.finished()[0].steps, json::array());
  EXPECT_EQ(h.reports(), 0u);
  EXPECT_TRUE(h.session->wake.take());
}

TEST(OrderProgressTest, ReportsAfterASecondAndNotForTheLastSecond) {
  ProgressHarness h;
  h.run.phases = {{text("a"), text("b"), text("c")}, {{{"kind", "tool"}, {"callId", "c1"}, {"name", "t"}}}, {}};
  h.start(h.run.runner());
  // A burst of changes: one report, a second after the first change.
  ASSERT_TRUE(test::wait_until(
      [&] { return h.run.gates_reached == 1 && h.clock.next_deadline() == h.clock.steady_now() + 1s; }));
  h.clock.advance(999ms);
  // Waiting until the reporter is parked again gives the zero below its meaning; otherwise it
  // might just not have run yet.
  ASSERT_TRUE(h.clock.wait_for_parked(1));
  EXPECT_EQ(h.reports(), 0u);
  h.clock.advance(1ms);
  ASSERT_TRUE(test::wait_until([&] { return h.reports() == 1; }));
  // Three text events join into one assistant step, still marked running because the run is held
  // at its gate.
  EXPECT_EQ(h.platform_steps(), json::parse(R"([{"content":"abc","role":"assistant","running":true}])"));

  // A change, then the end within the second: no report for it.
  ASSERT_TRUE(test::wait_until([&] { return h.clock.parked() == 1; }));
  // The clock stands still from here on, so the tool step never gets its second and can appear
  // only in the finished record.
  h.run.open();
  ASSERT_TRUE(test::wait_until([&] { return h.run.gates_reached == 2; }));
  h.run.open();
  h.reporter.join();
  EXPECT_EQ(h.reports(), 1u);
  ASSERT_EQ(h.finished().size(), 1u);
  // The record holds both steps, including the unreported one, and the end of the run has set
  // their running marks to false.
  EXPECT_EQ(*h.finished()[0].steps,
            json::parse(R"([{"content":"abc","role":"assistant","running":false},
                            {"args":"{}","callId":"c1","content":"","name":"t","role":"tool","running":false}])"));
}

TEST(OrderProgressTest, ReportsCarryTheLast120Steps) {
  ProgressHarness h;
  std::vector<json> notices;
  for (int i = 1; i <= 150; ++i) notices.push_back({{"kind", "notice"}, {"text", std::to_string(i)}});
  h.run.phases = {notices, {}};
  h.start(h.run.runner());
  ASSERT_TRUE(test::wait_until(
      [&] { return h.run.gates_reached == 1 && h.clock.next_deadline() == h.clock.steady_now() + 1s; }));
  h.clock.advance(1s);
  ASSERT_TRUE(test::wait_until([&] { return h.reports() == 1; }));
  auto steps = h.platform_steps();
  // Of 150 notices the first 30 are left out, so the report starts at "31" and ends at "150".
  ASSERT_EQ(steps.size(), 120u);
  EXPECT_EQ(steps.front()["content"], "31");
  EXPECT_EQ(steps.back()["content"], "150");
  h.run.open();
  h.reporter.join();
}

TEST(OrderProgressTest, AFailingOrStalledPlatformDoesNotHoldTheRun) {
  for (bool stall : {false, true}) {
    ProgressHarness h;
    if (stall) h.platform.fault("/api/desktop/build/orders/progress", {.no_answer = true});
    else h.platform.fault("/api/desktop/build/orders/progress", {.status = 500, .body = "{}"});
    h.run.phases = {{text("a")}, {text("b")}};
    h.start(h.run.runner());
    ASSERT_TRUE(test::wait_until(
        [&] { return h.run.gates_reached == 1 && h.clock.next_deadline() == h.clock.steady_now() + 1s; }));
    h.clock.advance(1s);
    // Wait for the request to arrive before opening the gate, so that "b" is added only after the
    // first report has gone out.
    ASSERT_TRUE(test::wait_until([&] { return h.platform.server().requests().size() >= 1; }));
    h.run.open();
    // The run goes on to its end while the report is unanswered.
    ASSERT_TRUE(test::wait_until([&] { return h.run.returned.load(); }));
    // The stalled report gets no answer, so the cancel flag ends its wait and lets the join
    // finish.
    if (stall) h.client->cancelled->store(true);
    h.reporter.join();
    ASSERT_EQ(h.finished().size(), 1u) << stall;
    // The record has "ab" although no report was accepted: it is taken from the step log, not from
    // what the platform received.
    EXPECT_EQ((*h.finished()[0].steps)[0]["content"], "ab") << stall;
  }
}

}  // namespace
}  // namespace vornix::team
