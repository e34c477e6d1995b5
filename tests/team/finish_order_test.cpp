// The end of an order: commit or discard, the finish request, its retries, and the pieces the
// git jobs share (titles, messages, job input).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "order_harness.hpp"
#include "team/order_finish.hpp"

namespace vornix::team {
namespace {

using nlohmann::json;
using test::OrderHarness;

// A title is the first line that is not blank, trimmed, with the ideographic space counted as
// blank. The limit is 72 characters including the ellipsis: 80 letters become 71 plus "…", while
// exactly 72 stay whole. Text with nothing left falls back to "Order".
TEST(FinishOrderTest, OrderTitles) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\n   \r\n  버튼을 파랗게  \r\n둘째 줄", "버튼을 파랗게"},
      {std::string(80, 'a'), std::string(71, 'a') + "…"},
      {std::string(72, 'b'), std::string(72, 'b')},
      {"\u3000 \t\n", "Order"},
      {"", "Order"},
  };
  for (const auto& [text, title] : cases) EXPECT_EQ(order_title(text), title) << text;
  // The second line of the text does not reach the commit message; the author's name goes in after
  // a blank line as a trailer.
  Order order;
  order.text = "make it blue\nplease";
  order.author_name = "Mina";
  EXPECT_EQ(order_commit_message(order), "make it blue\n\nRequested-by: Mina");
}

// The session cookie may go to the platform's own origin alone. A path is resolved against that
// origin and a full URL on it is kept, while another host or an unparsable URL leaves both the
// remote and the headers empty, so the cookie has nowhere to leak.
TEST(FinishOrderTest, GitJobInputKeepsCookiesOnThePlatform) {
  OrderHarness h;
  auto runner = h.order_runner();
  const auto origin = h.platform.origin();
  struct Case {
    std::optional<std::string> repo;
    std::string url;
  };
  const std::vector<Case> cases = {
      {"/git/proj-1/act-1.git", origin + "/git/proj-1/act-1.git"},
      {origin + "/git/x.git", origin + "/git/x.git"},
      {"https://elsewhere.example/git/x.git", ""},
      {"http://[bad", ""},
  };
  for (const auto& c : cases) {
    runner.repo = RepoInfo{*c.repo, std::nullopt};
    auto job = build_git_job(runner);
    EXPECT_EQ(job.remote_url, c.url) << *c.repo;
    EXPECT_EQ(job.extra_headers,
              c.url.empty() ? std::vector<std::string>{} : std::vector<std::string>{"Cookie: sid=s1"})
        << *c.repo;
    EXPECT_EQ(job.dir, h.dir.string());
  }
  // The author comes from runner.me, which is still unset here; building a job before then must
  // work and give an empty name.
  EXPECT_EQ(build_git_job(runner).author.name, "") << "no me yet";
  runner.me = Me{"u1", "u1@school.example", "민지"};
  EXPECT_EQ(build_git_job(runner).author.email, "u1@school.example");
}

// An unset commit or discard means the case does not prepare an answer for that job; a set one may
// itself hold a failure. The jobs list is compared whole, so an empty list asserts that no git job
// ran.
struct FinishCase {
  std::string name;
  OrderRunOutcome outcome;
  std::string mode = "build";
  bool cancel_sent = false;
  std::optional<Result<gitsync::SaveOutcome>> commit, discard;
  std::string status, result;
  json commit_sha = nullptr;
  std::vector<std::string> jobs;
  bool board = true;
};

// A finished build run is committed, and a halted or failed one has its changes discarded. A plan
// run, or one that never started, touches no git at all.
TEST(FinishOrderTest, OutcomesBecomeFinishes) {
  gitsync::SaveOutcome committed;
  committed.committed = std::string(40, 'c');
  committed.head = std::string(40, 'c');
  gitsync::SaveOutcome backed_up;
  backed_up.backup = std::string(40, 'b');
  const std::string title = "버튼을 파랗게";
  // A failed push still finishes the order as "done", with the reason appended to the result and
  // no commit id. The note about a backup is added to a failed run but not to a stopped one,
  // although both cases back changes up.
  const std::vector<FinishCase> cases = {
      {"done with a commit", OrderRunOutcome::done("다 했어요"), "build", false, committed, {}, "done", "다 했어요",
       std::string(40, 'c'), {"commit " + title + "\n\nRequested-by: Mina"}},
      {"done without changes", OrderRunOutcome::done("r"), "build", false, gitsync::SaveOutcome{}, {}, "done", "r",
       nullptr, {"commit " + title + "\n\nRequested-by: Mina"}},
      {"done, push failed", OrderRunOutcome::done("r"), "build", false, fail("push: refused (403)"), {}, "done",
       "r\n\n(팀 저장소에 아직 올리지 못했어요: push: refused (403))", nullptr,
       {"commit " + title + "\n\nRequested-by: Mina"}},
      {"plan mode", OrderRunOutcome::done("계획"), "plan", false, {}, {}, "done", "계획", nullptr, {}, false},
      {"cancelled by the platform", OrderRunOutcome::halted(), "build", true, {}, gitsync::SaveOutcome{}, "failed",
       "취소됨", nullptr, {"discard 멈춘 요청의 변경: " + title}},
      {"stopped otherwise", OrderRunOutcome::halted(), "build", false, {}, backed_up, "failed", "Stopped", nullptr,
       {"discard 멈춘 요청의 변경: " + title}},
      {"failed, changes backed up", OrderRunOutcome::failed("HTTP 500"), "build", false, {}, backed_up, "failed",
       "HTTP 500\n\n(하던 변경은 팀 코드에 넣지 않았어요 — 리더의 내 변경 백업에 있어요)", nullptr,
       {"discard 실패한 요청의 변경: " + title}},
      {"failed, discard failed", OrderRunOutcome::failed("HTTP 500"), "build", false, {}, fail("discard: locked"),
       "failed", "HTTP 500", nullptr, {"discard 실패한 요청의 변경: " + title}},
      {"never started", OrderRunOutcome::failed("AI가 아직 다른 작업 중이에요", false), "build", false, {}, {}, "failed",
       "AI가 아직 다른 작업 중이에요", nullptr, {}},
  };
  for (const auto& c : cases) {
    // A fresh harness for each case keeps the job and board counts at what that one finish caused.
    OrderHarness h;
    auto runner = h.order_runner();
    team_sync(runner);  // leads
    // The blank first line and the trailing "more" check that the job text uses the derived title
    // rather than the raw order text.
    auto id = h.platform.add_order(json{{"text", "\n" + title + "\nmore"},
                                        {"authorName", "Mina"},
                                        {"mode", c.mode},
                                        {"status", "running"},
                                        {"runnerDeviceId", "dev-a"}}
                                       .dump());
    // Taking the lead has already run a save, which would otherwise appear in the job list
    // compared below.
    h.git->calls.clear();
    if (c.commit) h.git->set("commit", *c.commit);
    if (c.discard) h.git->set("discard", *c.discard);
    auto order = read_order(h.platform_order(id).dump());
    // The run id 42 must equal the one handed to finish_order, since that is how a result finds
    // its slot. The cancel flag alone separates "취소됨" from "Stopped" for the same halted outcome.
    runner.leader_run = RunSlot{*order, 42, c.cancel_sent};
    auto steps = std::make_shared<const Json>(json::parse(R"([{"content":"a","role":"notice"}])"));
    h.order_work->finish_order(runner, {c.outcome, 42, steps});

    auto after = h.platform_order(id);
    EXPECT_EQ(after["status"], c.status) << c.name;
    EXPECT_EQ(after["result"], c.result) << c.name;
    EXPECT_EQ(after["commitSha"], c.commit_sha) << c.name;
    EXPECT_EQ(after["steps"], *steps) << c.name;
    EXPECT_EQ(h.git->jobs(), c.jobs) << c.name;
    EXPECT_EQ(h.board_calls().size(), c.board ? 1u : 0u) << c.name;
    EXPECT_FALSE(runner.leader_run) << c.name;
    EXPECT_EQ(runner.view.orders.back().status, c.status) << c.name << ": upserted";
    EXPECT_FALSE(runner.view.running_order_id) << c.name;
    // The optional is set but the Result inside it is a failure. The leader then counts as not
    // saved, so a later pass has to save again.
    if (c.commit && !*c.commit) {
      EXPECT_FALSE(runner.leader_saved) << c.name;
      EXPECT_EQ(runner.view.sync.status, "error") << c.name;
    }
    // A discard that fails is remembered by its title so that it can be tried again. The text is
    // fixed because the one case with a failing discard is a failed run, not a stopped one.
    if (c.discard && !*c.discard) { EXPECT_EQ(runner.pending_discard, "실패한 요청의 변경: " + title) << c.name; }
  }
}

// Three results arrive that must not reach the platform: one from a run stopped earlier, one with
// an unknown id, and one whose device has lost the lead.
TEST(FinishOrderTest, RunsThatReportNothing) {
  OrderHarness h;
  auto runner = h.order_runner();
  team_sync(runner);
  const auto finishes = [&] { return h.platform.count("POST /api/desktop/build/orders/finish"); };
  // This order is not added to the platform; it exists just to fill the run slot further down.
  Order order;
  order.id = "o9";
  order.text = "멈춘 일";
  order.mode = "build";

  // Stopped on stepping down: its changes are backed up, nothing is sent.
  runner.stopped_runs.push_back({7, "멈춘 일", "o9", false});
  // Id 7 is found in stopped_runs, not in leader_run. Its entry is removed, and the discard uses
  // the title stored there.
  h.order_work->finish_order(runner, {OrderRunOutcome::halted(), 7, nullptr});
  EXPECT_TRUE(runner.stopped_runs.empty());
  EXPECT_EQ(h.git->jobs().back(), "discard 멈춘 요청의 변경: 멈춘 일");
  EXPECT_FALSE(runner.pending_discard);

  // A run that matches nothing is dropped; one of a device that stopped leading is not reported.
  h.order_work->finish_order(runner, {OrderRunOutcome::done("x"), 8, nullptr});
  runner.leader_run = RunSlot{order, 9, false};
  // The slot matches id 9, so it is still cleared, but without the lead the result is neither
  // committed nor sent.
  runner.is_leader = false;
  h.order_work->finish_order(runner, {OrderRunOutcome::done("x"), 9, nullptr});
  EXPECT_FALSE(runner.leader_run);
  // Both counts cover the three calls above together.
  EXPECT_EQ(finishes(), 0u);
  EXPECT_EQ(h.git->count("commit"), 0u);
}

TEST(FinishOrderTest, FailedFinishesAreSentAgainUntilAnsweredOrRefused) {
  OrderHarness h;
  auto runner = h.order_runner();
  team_sync(runner);
  auto id = h.platform.add_order(R"({"text":"t","status":"running","runnerDeviceId":"dev-a"})");
  runner.leader_run = RunSlot{*read_order(h.platform_order(id).dump()), 42, false};
  // Two failures are used up by finish_order and by the first pass after it, so the second pass is
  // the one that gets through.
  h.platform.fault("/api/desktop/build/orders/finish", {.status = 500, .body = R"({"error":"busy"})", .times = 2});
  h.order_work->finish_order(runner, {OrderRunOutcome::done("끝"), 42, nullptr});
  EXPECT_EQ(runner.view.error, "finish: HTTP 500: busy");
  ASSERT_EQ(runner.unsent_finishes.size(), 1u);
  // The board is posted to after the platform accepts the finish, so a retry cannot post the same
  // result twice.
  EXPECT_EQ(h.board_calls().size(), 0u);

  // The next pass sends it first; the orphan step leaves the order alone meanwhile.
  team_sync(runner);
  EXPECT_EQ(h.platform_order(id)["status"], "running");
  EXPECT_EQ(h.platform_order(id)["result"], nullptr) << "not finished as orphaned";
  team_sync(runner);
  EXPECT_EQ(h.platform_order(id)["status"], "done");
  EXPECT_EQ(h.platform_order(id)["result"], "끝");
  EXPECT_TRUE(runner.unsent_finishes.empty());
  EXPECT_EQ(h.board_calls(), std::vector<std::string>{id + ": 끝"});

  // A 4xx drops it.
  runner.unsent_finishes.push_back({"o-gone", "done", "x", nullptr, std::nullopt, std::nullopt});
  team_sync(runner);
  EXPECT_TRUE(runner.unsent_finishes.empty());
  EXPECT_EQ(runner.view.error, "finish: HTTP 404: no such order");
}

// This device cleans up its own plan orders even though another device leads. An order is left
// over when it is running under this device's id and no plan run here holds it.
TEST(FinishOrderTest, APlanOrderLeftRunningOnThisDeviceIsFinished) {
  OrderHarness h;
  auto other = h.runner("dev-b", "s2");
  team_sync(other);  // dev-b leads
  auto runner = h.order_runner();
  auto left = h.platform.add_order(R"({"mode":"plan","status":"running","runnerDeviceId":"dev-a"})");
  auto held = h.platform.add_order(R"({"mode":"plan","status":"running","runnerDeviceId":"dev-a"})");
  auto elsewhere = h.platform.add_order(R"({"mode":"plan","status":"running","runnerDeviceId":"dev-b"})");
  Order slot_order;
  // The id is enough to mark the order as held; the slot's other order fields stay empty.
  slot_order.id = held;
  runner.plan_run = RunSlot{slot_order, 5, false};
  team_sync(runner);
  EXPECT_EQ(h.platform_order(left)["status"], "failed");
  EXPECT_EQ(h.platform_order(left)["result"], kOrphanText);
  EXPECT_EQ(h.platform_order(held)["status"], "running");
  EXPECT_EQ(h.platform_order(elsewhere)["status"], "running");
}

// At exit the wait for a discard gives up while the job still runs: the job keeps the git jobs it
// calls alive until it ends, whoever else lets go of them.
TEST(FinishOrderTest, ADiscardOutlivingItsWaitKeepsItsGitJobs) {
  OrderHarness h;
  auto runner = h.order_runner();
  auto git = std::make_shared<test::GitDouble>();
  // The double blocks inside the discard until release() is called, so the job is sure to outlast
  // the wait.
  git->hold = "discard";
  // This raw pointer stays valid after git.reset() only because the running job still owns the
  // double; it must not be used once release() has let the job end.
  test::GitDouble* jobs = git.get();
  std::weak_ptr<test::GitDouble> alive = git;
  runner.pending_discard = "실패한 요청의 변경: x";
  // The exit flag makes the wait return a failure instead of blocking on the held job.
  runner.session->exiting = true;
  auto outcome = await_discard(runner, git);
  EXPECT_EQ(outcome.kind, DiscardOutcome::Kind::failed);
  EXPECT_EQ(outcome.error, "the program is ending");
  // The job has to be inside the double before the test lets go of its own reference, so that the
  // check after it is about a job in progress.
  ASSERT_TRUE(test::wait_until([&] { return jobs->running.load() == 1; }));
  git.reset();
  ASSERT_FALSE(alive.expired());
  jobs->release();
  // Once the job ends, its reference goes too; expiry shows that nothing else kept the double
  // alive.
  EXPECT_TRUE(test::wait_until([&] { return alive.expired(); }));
}

}  // namespace
}  // namespace vornix::team
