#pragma once
// The runner of one team session: its state (owned by its thread alone), the loop that repeats
// the state poll, and the order work it hands to TeamWork (claims, runs, finishes, git jobs), which
// the order runner fills in.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/app_handle.hpp"
#include "base/clock.hpp"
#include "base/utc_text.hpp"
#include "gitsync/records.hpp"
#include "team/team_client.hpp"
#include "team/team_registry.hpp"
#include "team/team_view.hpp"

namespace vornix::team {

// Empties a guarded list and gives what it held (nothing when its lock is poisoned).
template <class T>
std::vector<T> take_all(Guarded<std::vector<T>>& list) {
  try {
    auto taken = list.write([](std::vector<T>& v) { return std::exchange(v, {}); });
    return taken ? std::move(*taken) : std::vector<T>{};
  } catch (...) {
    return {};
  }
}

struct RunSlot {
  Order order;
  std::uint32_t run_id = 0;
  bool cancel_sent = false;
};

struct StoppedRun {
  std::uint32_t run_id = 0;
  std::string title;
  std::string order_id;
  bool plan = false;  // a plan run stopped at shutdown: finished on the platform, nothing discarded
};

struct TeamIds {
  std::string project_id;
  std::string activity_id;
  std::string device_id;
};

// The result of a git job that succeeded: held_back (changes left uncommitted), fingerprint
// (the folder's status hash), oversized, committed, head, backup.
using GitJobResult = gitsync::SaveOutcome;

// The leader's autosave between passes: the last save's pending changes and how many saves in a
// row found the same ones.
struct AutosaveMark {
  bool pending = false;
  std::uint64_t status_hash = 0;
  std::uint32_t repeat_count = 1;
};

// A finish request that failed on the way or with a 5xx: sent again in later passes.
struct UnsentFinish {
  std::string order_id;
  std::string status;
  std::string result;
  SharedJson steps;
  std::optional<std::string> commit;
  std::optional<Order> board_order;  // set when an accepted finish updates the board
};

// The newest board whose upload failed on the way or with a 5xx.
struct HeldBoard {
  std::string order_id;
  SharedJson board;
  int tries = 0;
};

// A git job running on another thread; done is woken once the result is in.
struct GitJob {
  WakeSignal done;
  Guarded<std::optional<Result<GitJobResult>>> result;
  void finish(Result<GitJobResult> r);
};

struct TeamRunner {
  TeamStateView view;
  TeamIds ids;
  std::shared_ptr<TeamClient> client;
  app::AppHandle app;
  std::shared_ptr<TeamSession> session;
  std::function<void(const TeamRunner&)> publish;
  std::shared_ptr<TeamWork> work;
  Clock* clock = &system_clock();

  std::optional<Me> me;
  std::optional<RepoInfo> repo;
  std::optional<RunSlot> leader_run;
  std::optional<RunSlot> plan_run;
  std::vector<StoppedRun> stopped_runs;
  std::optional<std::string> pending_discard;
  std::optional<AutosaveMark> autosave;
  std::optional<std::chrono::steady_clock::time_point> lease_until;
  std::uint32_t failed_polls = 0;
  bool is_leader = false;
  bool leader_saved = false;
  bool sync_done = false;
  std::vector<UnsentFinish> unsent_finishes;
  std::optional<HeldBoard> held_board;
  std::string last_published;  // the view as last published, JSON

  std::chrono::nanoseconds idle_interval{std::chrono::seconds(2)};
  std::chrono::nanoseconds slow_interval{std::chrono::seconds(15)};
  std::chrono::nanoseconds keep_alive_interval{std::chrono::seconds(5)};
  std::chrono::nanoseconds show_syncing_delay{std::chrono::milliseconds(700)};
};

// The order runner's side of a pass and the agent and git services it reaches. Every member has
// a harmless default so that a session runs (as a follower that syncs nothing) before the order
// runner is wired in; tests fill it with doubles.
class TeamWork {
 public:
  virtual ~TeamWork() = default;
  virtual void cancel_agent_run(std::uint32_t run_id) {}
  virtual bool agent_run_busy(const std::string& activity_id) { return false; }
  // Finishes one ended run of this device; removes its entry from stopped_runs when it is there.
  virtual void finish_order(TeamRunner& runner, FinishedRun run);
  // Before the pass finishes ended runs: finish requests sent again, and plan orders of this
  // device left running by nothing here finished.
  virtual void settle_finishes(TeamRunner& runner) {}
  // Backs up and throws away the folder's changes named by pending_discard (clears it on success).
  virtual void run_pending_discard(TeamRunner& runner) {}
  // Starts the run of a claimed order: fills plan_run (plan) or leader_run.
  virtual void spawn_order_run(TeamRunner& runner, Order order, bool plan) {}
  // The leader's step of a pass.
  virtual void run_leader_orders(TeamRunner& runner) {}
  virtual std::optional<std::string> read_local_main_head(const std::filesystem::path& dir) { return std::nullopt; }
  // Starts the follower's sync job; the job finishes itself on its own thread.
  virtual std::shared_ptr<GitJob> start_follower_sync(TeamRunner& runner);
  // The title an order is known by in backups and notes.
  virtual std::string order_title(const std::string& text);
};

TeamRunner new_team_runner(std::shared_ptr<TeamClient> client, app::AppHandle app, TeamIds ids,
                           std::shared_ptr<TeamSession> session, std::function<void(const TeamRunner&)> publish,
                           std::shared_ptr<TeamWork> work, Clock& clock);

// The loop of the runner thread; ends after team_stop (or at exit).
void team_runner(TeamRunner& runner, TeamRegistry* registry);

void publish_team_state(TeamRunner& runner);
void step_down_from_leader(TeamRunner& runner);
// Starts a git job on the blocking pool; a throw ends it failed with the throw's text.
std::shared_ptr<GitJob> start_git_job(std::function<Result<GitJobResult>()> job);
// Waits for a git job: "syncing" after show_syncing_delay, the leader's lease renewed every
// keep_alive_interval meanwhile.
Result<GitJobResult> await_git_job(TeamRunner& runner, GitJob& job);
// Writes the sync state of a successful job.
void sync_summary(TeamRunner& runner, const GitJobResult& result);
// The sync state of a failed job: status "error", its text, the time; the rest stays.
void sync_failed(TeamRunner& runner, const std::string& text);
// The view's running ids from the run slots (leader first, then plan).
void refresh_running_ids(TeamRunner& runner);

// One pass of the state poll.
void team_sync(TeamRunner& runner);

// The pause the loop takes after a pass.
std::chrono::nanoseconds runner_pause(const TeamRunner& runner);

}  // namespace vornix::team
