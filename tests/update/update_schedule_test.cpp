/*
 * Drives the update schedule with a clock that the test opens by hand, so hours pass without
 * waiting. The schedule runs on its own thread: it asks the clock for a wait, checks once the wait
 * has passed, then asks for the next. wait_asked lets the test follow that thread, and pass_one
 * releases a single wait.
 */
#include "update/update_schedule.hpp"

#include <gtest/gtest.h>

#include "support/recording_shell.hpp"
#include "support/wait.hpp"
#include "update/update_module.hpp"
#include "update/update_reports.hpp"
#include "update_test_util.hpp"

namespace vornix::update {
namespace {

using namespace std::chrono_literals;

TEST(UpdateSchedule, FirstAfter20SecondsThenHourlyAfterEachCheckEnds) {
  test::TestApp app;
  app.states->manage(std::make_shared<UpdateState>());
  // An update is pending, so the checks make no request and report "ready".
  app.states->get<UpdateState>()->pending.write([](auto& p) { p = PendingUpdate{{.version = "0.2.16"}, {}}; });
  // Has to be there for the schedule to start, but nothing connects to it while an update is
  // pending.
  app.settings.update_endpoint = "https://127.0.0.1:1/downloads/latest.json";
  auto clock = std::make_shared<test::GateClock>();
  UpdateServices services;
  services.clock = clock;
  ASSERT_TRUE(start_update_schedule(app.handle(), services));

  // The schedule thread writes the log, so it is copied under the lock.
  auto log = [&] {
    std::lock_guard lock(app.mutex);
    return app.log;
  };
  EXPECT_EQ(clock->wait_asked(1), std::vector<std::chrono::milliseconds>{20s});
  EXPECT_TRUE(log().empty());  // nothing before the first wait has passed
  clock->pass_one();
  // The new wait is asked only after the check, so its log line must be there by now. The hour
  // thus counts from the end of a check and not from its start.
  EXPECT_EQ(clock->wait_asked(2), (std::vector<std::chrono::milliseconds>{20s, 3600s}));
  EXPECT_EQ(log(), std::vector<std::string>{"update ready 0.2.16"});
  clock->pass_one();
  EXPECT_EQ(clock->wait_asked(3), (std::vector<std::chrono::milliseconds>{20s, 3600s, 3600s}));
  EXPECT_EQ(log(), (std::vector<std::string>{"update ready 0.2.16", "update ready 0.2.16"}));
  std::lock_guard lock(app.shell->mutex);
  EXPECT_EQ(app.shell->events.back().payload, R"({"status":"ready","version":"0.2.16","message":null,"manual":false})");
}

TEST(UpdateSchedule, AFailedCheckIsReportedAndTheScheduleGoesOn) {
  test::TestApp app;
  app.states->manage(std::make_shared<UpdateState>());
  app.settings.update_endpoint = "http://127.0.0.1:1/downloads/latest.json";
  auto clock = std::make_shared<test::GateClock>();
  // An http endpoint is enough to start the schedule; the refusal comes from the check itself.
  ASSERT_TRUE(start_update_schedule(app.handle(), UpdateServices{.clock = clock}));
  clock->pass_one();
  // A second wait shows that the failure did not end the schedule.
  clock->wait_asked(2);
  std::lock_guard lock(app.mutex);
  EXPECT_EQ(app.log, std::vector<std::string>{
                         "update failed  update endpoint is not https: http://127.0.0.1:1/downloads/latest.json"});
}

TEST(UpdateSchedule, NoEndpointNoSchedule) {
  test::TestApp app;
  app.states->manage(std::make_shared<UpdateState>());
  app.settings.update_endpoint = "";
  auto clock = std::make_shared<test::GateClock>();
  EXPECT_FALSE(start_update_schedule(app.handle(), UpdateServices{.clock = clock}));
  // The temporary UpdateServices is gone by now, so the test's own pointer is the only one left.
  EXPECT_EQ(clock.use_count(), 1);  // no thread holds it
  EXPECT_TRUE(app.log.empty());
}

}  // namespace
}  // namespace vornix::update
