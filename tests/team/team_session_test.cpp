#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "command/call.hpp"
#include "support/wait.hpp"
#include "team/team_commands.hpp"
#include "team_harness.hpp"

namespace vornix::team {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::TeamHarness;
using test::TeamPlatform;

// Gives a test the commands as a plain function call. The dispatcher is built on the harness's
// app, so the harness is declared first in each test.
struct SessionCommands {
  explicit SessionCommands(TeamHarness& h) : dispatcher(h.app) { provide_team_commands(dispatcher); }
  // Two failures are kept apart here: an outer empty answer means that the dispatcher did not run
  // the command and becomes `not dispatched`, while the inner result carries the command's own
  // text or error. A misspelt command name therefore can't pass for a refusal by the command.
  Result<std::string> operator()(const std::string& name, const json& args) {
    auto answer = test::call(dispatcher, name, args.dump());
    if (!answer) return fail("not dispatched");
    return *answer;
  }
  command::Dispatcher dispatcher;
};

// A complete, valid set of arguments, so that a test changes just the one it is about. The title
// is null by default, which leaves the naming to the session.
json start_args(TeamHarness& h, std::string project = TeamPlatform::kProject,
                std::string activity = TeamPlatform::kActivity) {
  return {
      {"projectId", project}, {"activityId", activity}, {"dir", h.dir.string()}, {"system", "sys"}, {"title", nullptr}};
}

TEST(TeamSessionTest, StartChecksIdsAndFolderBeforeTouchingTheRegistry) {
  TeamHarness h;
  SessionCommands call(h);
  // Each pair has one bad id beside an acceptable one: 65 bytes where 64 is the limit, an empty
  // id, or a character outside the allowed set, such as a dot, slash, space or Korean letter. The
  // folder is valid throughout, so the refusal can only be about the ids.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {std::string(65, 'a'), "act"}, {"", "act"},   {"p.1", "act"},  {"p/1", "act"},
      {"p 1", "act"},                {"프로", "act"}, {"p", "a.b"},    {"p", std::string(65, 'b')}};
  for (const auto& [project, activity] : bad) {
    auto answer = call("team_start", start_args(h, project, activity));
    ASSERT_FALSE(answer) << project << " " << activity;
    EXPECT_EQ(answer.error(), "invalid id");
  }
  auto outside = start_args(h);
  outside["dir"] = "/tmp";
  EXPECT_EQ(call("team_start", outside).error(), "작업 폴더가 아니에요");
  // Counted after all refusals together: none of them may leave a session behind, since a later
  // start would find it and treat itself as the second one.
  EXPECT_EQ(h.registry->sessions.read([](const auto& m) { return m.size(); }), 0u);

  // 64 bytes of allowed characters pass.
  h.platform.fault("/api/desktop/build/state", {.no_answer = true});
  // Exactly 64 bytes, one fewer than the refused 65, with upper case, digits, underscore and
  // hyphen in the activity id. The platform does not answer, so the runner just waits while the
  // registry is counted.
  EXPECT_TRUE(call("team_start", start_args(h, std::string(64, 'P'), "Act_1-x")));
  EXPECT_EQ(h.registry->sessions.read([](const auto& m) { return m.size(); }), 1u);
}

TEST(TeamSessionTest, StateBeforeAndAfterStartAndTheSecondStart) {
  TeamHarness h;
  SessionCommands call(h);
  // An unknown activity is no error for `team_state`, which answers with the JSON text `null`;
  // `team_takeover` needs a session and fails.
  EXPECT_EQ(*call("team_state", {{"activityId", TeamPlatform::kActivity}}), "null");
  EXPECT_EQ(call("team_takeover", {{"activityId", TeamPlatform::kActivity}, {"force", true}}).error(),
            "팀 연결이 아직 준비되지 않았어요");

  // The runner's first state request hangs: the view stays as the session made it.
  h.platform.fault("/api/desktop/build/state", {.no_answer = true});
  ASSERT_TRUE(call("team_start", start_args(h)));
  EXPECT_EQ(*call("team_state", {{"activityId", TeamPlatform::kActivity}}), view_json(initial_view("act-1")));
  auto session = find_team_session(*h.registry, TeamPlatform::kActivity);
  ASSERT_TRUE(session);
  EXPECT_EQ(session->title.read([](const auto& t) { return t; }), "우리 앱");

  // Another start replaces the system text and a non-blank title, keeps the folder and project.
  auto again = start_args(h, "other-project");
  // This folder exists and lies under the workspace, so the start succeeds. That the session still
  // has its first folder is then a matter of keeping it, not of a refused call.
  again["dir"] = (h.workspace / "elsewhere").string();
  std::filesystem::create_directories(h.workspace / "elsewhere");
  again["system"] = "new system";
  // A title of blanks counts as none and leaves the old one in place. The next title, `" 퀴즈 앱 "`,
  // is stored without its outer blanks.
  again["title"] = "  ";
  ASSERT_TRUE(call("team_start", again));
  EXPECT_EQ(session->title.read([](const auto& t) { return t; }), "우리 앱");
  again["title"] = " 퀴즈 앱 ";
  ASSERT_TRUE(call("team_start", again));
  EXPECT_EQ(find_team_session(*h.registry, TeamPlatform::kActivity), session);
  EXPECT_EQ(session->dir, h.dir);
  EXPECT_EQ(session->system.read([](const auto& s) { return s; }), "new system");
  EXPECT_EQ(session->title.read([](const auto& t) { return t; }), "퀴즈 앱");

  // The runner is still held in its first request, so the flags can be read just as the commands
  // left them. `takeover_requested` is set by either kind of call, and `takeover_force` only by a
  // call with true.
  ASSERT_TRUE(call("team_takeover", {{"activityId", TeamPlatform::kActivity}, {"force", false}}));
  EXPECT_TRUE(session->takeover_requested);
  EXPECT_FALSE(session->takeover_force);
  ASSERT_TRUE(call("team_takeover", {{"activityId", TeamPlatform::kActivity}, {"force", true}}));
  ASSERT_TRUE(call("team_takeover", {{"activityId", TeamPlatform::kActivity}, {"force", false}}));
  EXPECT_TRUE(session->takeover_force) << "a later false leaves an earlier true";
}

TEST(TeamSessionTest, RunnerPollsPausesWakesAndStops) {
  TeamHarness h;
  SessionCommands call(h);
  ASSERT_TRUE(call("team_start", start_args(h)));
  // The order of the two waits matters: the view is published during the pass, and the next
  // deadline means something only once the runner has parked after it.
  ASSERT_TRUE(h.wait_published(1));
  ASSERT_TRUE(h.clock.wait_for_parked(1));
  auto view = json::parse(h.last_published());
  EXPECT_EQ(view["mode"], "team");
  EXPECT_EQ(view["role"], "leader");
  EXPECT_EQ(h.clock.next_deadline(), h.clock.steady_now() + 2s);

  // A queued order shortens the pause; a command's wake ends it at once.
  auto order = call("team_order", {{"projectId", TeamPlatform::kProject},
                                   {"activityId", TeamPlatform::kActivity},
                                   {"text", "버튼 추가"},
                                   {"mode", nullptr}});
  ASSERT_TRUE(order) << order.error();
  ASSERT_TRUE(h.wait_published(2));
  // Being parked is not enough as a condition, since the runner may still be in its old pause with
  // a deadline 2 s ahead. The clock has not moved, so a deadline of 900 ms shows that the old
  // pause was ended by a wake and a new one begun.
  ASSERT_TRUE(test::wait_until(
      [&] { return h.clock.parked() == 1 && h.clock.next_deadline() == h.clock.steady_now() + 900ms; }));
  h.clock.advance(900ms);
  ASSERT_TRUE(h.wait_published(3));

  // A sync waiter is answered after the next complete pass: the leader runs no order, so the head.
  h.work->local_head = "f00d";
  auto session = find_team_session(*h.registry, TeamPlatform::kActivity);
  auto waiter = request_deploy_sync(*session);
  auto answer = waiter->receive(test::kHangGuard);
  // The layers tell different things: the outer one whether an answer came within the guard time,
  // the next whether it holds a result, and the innermost is the head itself, which may be empty.
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(**answer, "f00d");
  request_deploy_sync(*session).reset();  // a dropped receiver is harmless

  // Stop: the lease is given back, one last view with role null, then the session is gone.
  const auto before = h.published_count();
  ASSERT_TRUE(call("team_stop", {{"activityId", TeamPlatform::kActivity}}));
  // The session leaves the registry as the runner's last step, so once it is gone, the final view
  // and the journal can be read without a further wait.
  ASSERT_TRUE(test::wait_until([&] { return !find_team_session(*h.registry, TeamPlatform::kActivity); }));
  EXPECT_GT(h.published_count(), before);
  EXPECT_EQ(json::parse(h.last_published())["role"], nullptr);
  EXPECT_EQ(h.platform.journal().back(), "lease released");
  EXPECT_EQ(*call("team_state", {{"activityId", TeamPlatform::kActivity}}), "null");
  // Stopping an activity that has no session succeeds, so a caller need not check first.
  EXPECT_TRUE(call("team_stop", {{"activityId", "unknown"}}));

  // The next start makes a new session and runner.
  ASSERT_TRUE(call("team_start", start_args(h)));
  auto fresh = find_team_session(*h.registry, TeamPlatform::kActivity);
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh, session);
}

TEST(TeamSessionTest, SoloModeAnswersWaitersAndSlowsDown) {
  TeamHarness h("s3");  // a user outside the team
  SessionCommands call(h);
  ASSERT_TRUE(call("team_start", start_args(h)));
  ASSERT_TRUE(h.wait_published(1));
  ASSERT_TRUE(h.clock.wait_for_parked(1));
  auto view = json::parse(h.last_published());
  EXPECT_EQ(view["mode"], "solo");
  EXPECT_EQ(view["error"], "이 프로젝트에서 속한 팀이 없어요");
  // Without a team the pause is 15 s instead of the leader's 2 s.
  EXPECT_EQ(h.clock.next_deadline(), h.clock.steady_now() + 15s);
  auto waiter = request_deploy_sync(*find_team_session(*h.registry, TeamPlatform::kActivity));
  auto answer = waiter->receive(test::kHangGuard);
  ASSERT_TRUE(answer && *answer);
  // An answer did arrive, but with no head in it. The waiter is released rather than left waiting
  // for a sync that solo mode does not do.
  EXPECT_EQ(**answer, std::nullopt);

  // Each later pass still asks the platform, but the page hears only of a view that changed.
  auto pass = [&] {
    const auto asked = h.platform.count("GET /api/desktop/build/state");
    h.clock.advance(15s);
    return test::wait_until(
        [&] { return h.platform.count("GET /api/desktop/build/state") > asked && h.clock.parked() == 1; });
  };
  // The waiter's request set off a pass of its own; it has to end before the number of published
  // views is taken as the baseline.
  ASSERT_TRUE(h.clock.wait_for_parked(1));
  const auto published = h.published_count();
  ASSERT_TRUE(pass());
  ASSERT_TRUE(pass());
  EXPECT_EQ(h.published_count(), published);
  // A 404 changes the error text and so the view, which makes this the first pass since the
  // baseline that publishes.
  h.platform.fault("/api/desktop/build/state", {.status = 404, .body = "{}"});
  ASSERT_TRUE(pass());
  ASSERT_TRUE(h.wait_published(published + 1));
  EXPECT_EQ(json::parse(h.last_published())["error"], "팀 작업 공간이 없는 활동이에요");
  EXPECT_EQ(*call("team_state", {{"activityId", TeamPlatform::kActivity}}), h.last_published());
}

TEST(TeamSessionTest, StartRightAfterStopLeavesOneRunnerAndViewsReachThePage) {
  TeamHarness h;
  h.registry->publish = nullptr;  // the program's own publishing: the "team-state" event
  SessionCommands call(h);
  ASSERT_TRUE(call("team_start", start_args(h)));
  ASSERT_TRUE(h.clock.wait_for_parked(1));
  ASSERT_TRUE(call("team_stop", {{"activityId", TeamPlatform::kActivity}}));
  ASSERT_TRUE(call("team_start", start_args(h)));
  // A runner that had not yet seen the stop goes on polling for the same session; one that had
  // already ended left the start a new one. Either way exactly one runner polls afterwards.
  ASSERT_TRUE(test::wait_until([&] {
    // The runner's thread adds events while the test looks at them, so the list is read under the
    // shell's mutex.
    std::lock_guard lock(h.test_app.shell->mutex);
    return h.test_app.shell->events.size() >= 2;
  }));
  ASSERT_TRUE(h.clock.wait_for_parked(1));
  const auto now = find_team_session(*h.registry, TeamPlatform::kActivity);
  ASSERT_NE(now, nullptr);
  EXPECT_TRUE(test::wait_until([&] {
    std::lock_guard lock(h.registry->threads_mutex);
    // Counts threads whose `done` flag is still unset instead of taking the size of the list,
    // because an ended runner's entry may still be there. The registry's mutex is taken before
    // each thread's own.
    return std::count_if(h.registry->threads.begin(), h.registry->threads.end(), [&](const auto& t) {
             std::lock_guard l(t->mutex);
             return !t->done;
           }) == 1;
  }));
  // Held to the end of the test, because `last` refers into the event list and another event could
  // move its storage.
  std::lock_guard lock(h.test_app.shell->mutex);
  const auto& last = h.test_app.shell->events.back();
  EXPECT_EQ(last.name, "team-state");
  EXPECT_EQ(json::parse(last.payload)["activityId"], TeamPlatform::kActivity);
}

TEST(TeamSessionTest, ExitCancelsHangingRequestsAndJoinsQuickly) {
  TeamHarness h;
  SessionCommands call(h);
  h.platform.fault("/api/desktop/build/state", {.no_answer = true});
  ASSERT_TRUE(call("team_start", start_args(h)));
  // Stopping before the request has reached the server would not test the cancelling of a hanging
  // one, so the test waits for it first.
  ASSERT_TRUE(h.platform.server().wait_for_requests(1, test::kHangGuard));
  auto session = find_team_session(*h.registry, TeamPlatform::kActivity);
  auto waiter = request_deploy_sync(*session);
  const auto start = std::chrono::steady_clock::now();
  stop_team_runners(*h.registry);
  // Measured on the real clock. The request is never answered, so returning within a second means
  // that it was cut short and not waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // A wait of 0 ms is enough: the runner has been joined by now, so the waiter must already be
  // closed.
  EXPECT_EQ(waiter->receive(0ms), std::nullopt) << "closed unanswered";
  // Unlike `team_stop`, exit sends no release of the lease: the hanging request stays the only one
  // the server sees.
  EXPECT_EQ(h.platform.server().request_count(), 1u) << "nothing sent after the hanging request";
}

}  // namespace
}  // namespace vornix::team
