/*
 * Builds a small team world inside the test process. One fake clock drives the platform, the
 * registry and the runners, so leases age only when a test advances it. Tests can go through the
 * registry, whose views are collected as JSON for the wait helpers, or take a runner of their own
 * and step it by hand. In both cases the work goes to WorkDouble, which notes the calls and fills
 * the run slots without starting an agent or git.
 */
#pragma once
// What the team tests share: the platform stand-in on a fake clock, an application handle whose
// home view holds a sid cookie, a registry wired to them, and doubles for the order runner's work
// (agent runs and git jobs).
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "support/recording_shell.hpp"
#include "local-platform/team_platform.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"
#include "team/team_lease.hpp"
#include "team/team_registry.hpp"
#include "team/team_runner.hpp"

namespace vornix::test {

// The lists are guarded by mutex and the counters are atomic, as a runner may call from another
// thread. The plain fields such as hold_sync and sync_result have no lock, so set them before such
// a runner starts.
class WorkDouble : public team::TeamWork {
 public:
  void cancel_agent_run(std::uint32_t run_id) override {
    std::lock_guard lock(mutex);
    cancelled.push_back(run_id);
  }
  bool agent_run_busy(const std::string&) override { return busy; }
  // Notes the run and then lets the base class do the real finish. The lock is released first,
  // because std::mutex is not recursive and the base may call back into this object. The id is
  // read before run is moved away.
  void finish_order(team::TeamRunner& runner, team::FinishedRun run) override {
    {
      std::lock_guard lock(mutex);
      finished.push_back(std::to_string(run.run_id));
    }
    team::TeamWork::finish_order(runner, std::move(run));
  }
  // Nothing is started: the slot is simply filled, so the order counts as running until the test
  // reports an end. The order is moved into the slot first, which is why its id is read from
  // there.
  void spawn_order_run(team::TeamRunner& runner, team::Order order, bool plan) override {
    team::RunSlot slot{std::move(order), next_run_id++, false};
    {
      std::lock_guard lock(mutex);
      spawned.push_back(slot.order.id + (plan ? " plan" : ""));
    }
    (plan ? runner.plan_run : runner.leader_run) = std::move(slot);
  }
  void run_leader_orders(team::TeamRunner&) override { ++leader_steps; }
  std::optional<std::string> read_local_main_head(const std::filesystem::path&) override { return local_head; }
  // With hold_sync the unfinished job is kept in held, so a test can look at the runner in
  // mid-sync and finish the job later. Otherwise the job is already finished when it is returned.
  std::shared_ptr<team::GitJob> start_follower_sync(team::TeamRunner&) override {
    ++syncs;
    auto job = std::make_shared<team::GitJob>();
    if (hold_sync) {
      held = job;
    } else {
      job->finish(sync_result);
    }
    return job;
  }

  std::mutex mutex;
  std::vector<std::uint32_t> cancelled;
  std::vector<std::string> finished, spawned;
  std::atomic<bool> busy{false};
  std::uint32_t next_run_id = 1073741824;
  std::atomic<int> leader_steps{0};
  std::atomic<int> syncs{0};
  std::optional<std::string> local_head;
  Result<team::GitJobResult> sync_result = team::GitJobResult{};
  bool hold_sync = false;
  std::shared_ptr<team::GitJob> held;
};

struct TeamHarness {
  FakeClock clock;
  TeamPlatform platform{[this] { return clock.steady_now(); }};
  TempDir workspace;
  TestApp test_app;
  std::shared_ptr<team::TeamRegistry> registry = std::make_shared<team::TeamRegistry>();
  std::shared_ptr<WorkDouble> work = std::make_shared<WorkDouble>();
  app::AppHandle app;
  std::filesystem::path dir;

  std::mutex published_mutex;
  std::condition_variable published_cv;
  std::vector<std::string> published;  // views as the page got them

  // s1 and s2 belong to the team, while s3 is a known user outside it. The registry gets a fixed
  // device id, so no id file is involved, and the same WorkDouble each time, so calls from
  // different runners gather in one place.
  explicit TeamHarness(const std::string& sid = "s1") {
    platform.add_user("s1", {"u1", "민지", true});
    platform.add_user("s2", {"u2", "준호", true});
    platform.add_user("s3", {"u3", "밖", false});
    dir = workspace / "act-1";
    std::filesystem::create_directories(dir);
    test_app.settings.server = platform.origin();
    test_app.settings.workspace = workspace.path().string();
    test_app.shell->view->cookies = {{"sid", sid}};
    test_app.states->manage(registry);
    app = test_app.handle();
    registry->clock = &clock;
    registry->device_id = [](const app::AppHandle&) -> Result<std::string> { return std::string("dev-a"); };
    registry->make_work = [this](const app::AppHandle&) { return work; };
    registry->publish = [this](const team::TeamRunner& r) {
      std::lock_guard lock(published_mutex);
      published.push_back(team::view_json(r.view));
      published_cv.notify_all();
    };
  }
  // Runs before any member is destroyed, so the runners stop while the clock, the platform and the
  // published list they use still exist.
  ~TeamHarness() { team::stop_team_runners(*registry); }

  void set_sid(const std::string& sid) {
    // Runner threads may be reading the cookies, so they are replaced under the view's lock.
    std::lock_guard lock(test_app.shell->view->mutex);
    test_app.shell->view->cookies = {{"sid", sid}};
  }

  // A runner driven by the test thread itself, for one device and user.
  team::TeamRunner runner(const std::string& device = "dev-a", const std::string& sid = "s1") {
    // The sid is copied into the client's cookie source, so a later set_sid does not change who
    // this runner is.
    auto client = team::make_team_client(platform.origin(), [sid] { return std::optional<std::string>("sid=" + sid); });
    // A new client has no cookie text until its first refresh, and without this the platform would
    // answer that a login is required.
    team::refresh_team_cookies(**client);
    auto session = team::new_team_session(TeamPlatform::kActivity, dir, "system");
    return team::new_team_runner(*client, app, {TeamPlatform::kProject, TeamPlatform::kActivity, device}, session,
                                 {}, work, clock);
  }

  std::size_t published_count() {
    std::lock_guard lock(published_mutex);
    return published.size();
  }
  std::string last_published() {
    std::lock_guard lock(published_mutex);
    return published.empty() ? std::string() : published.back();
  }
  // n is the total since the harness was built, so to wait for a new view pass published_count() +
  // 1. Gives false once kHangGuard has passed.
  bool wait_published(std::size_t n) {
    std::unique_lock lock(published_mutex);
    return published_cv.wait_for(lock, kHangGuard, [&] { return published.size() >= n; });
  }
};

}  // namespace vornix::test
