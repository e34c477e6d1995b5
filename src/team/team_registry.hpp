#pragma once
// The team sessions of the open activities. Each session is shared between the page's commands,
// its runner thread and the tasks the runner starts; they meet only through the session's flags,
// its locked lists and its wake signal.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_handle.hpp"
#include "base/clock.hpp"
#include "base/guarded.hpp"
#include "base/wake_signal.hpp"
#include "team/order_outcome.hpp"
#include "team/team_client.hpp"
#include "team/team_view.hpp"

namespace vornix::team {

inline constexpr std::string_view kDefaultAppTitle = "우리 앱";

// The answer to a sync waiter: the folder's head (none when it has no main branch) or an error.
using SyncAnswer = Result<std::optional<std::string>>;

// A one-shot reply channel. The receiver may go away; the sender's answer is then dropped.
class SyncChannel {
 public:
  void send(SyncAnswer answer);
  void close();
  // None when the channel was closed unanswered or the bound passed.
  std::optional<SyncAnswer> receive(std::chrono::milliseconds bound);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::optional<SyncAnswer> answer_;
  bool closed_ = false;
};

struct TeamSession {
  TeamSession(std::string activity_id, std::filesystem::path dir, std::string system);

  const std::string activity_id;
  const std::filesystem::path dir;
  Guarded<std::string> system;
  Guarded<std::string> title;
  Guarded<TeamStateView> snapshot;
  WakeSignal wake;
  Guarded<std::vector<FinishedRun>> finished_runs;
  Guarded<std::vector<std::pair<std::string, SharedJson>>> pending_boards;  // (order id, board)
  Guarded<std::vector<std::shared_ptr<SyncChannel>>> sync_waiters;
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> takeover_requested{false};
  std::atomic<bool> takeover_force{false};
  // The program ends: the runner leaves at once and sends nothing more.
  std::atomic<bool> exiting{false};
};

std::shared_ptr<TeamSession> new_team_session(const std::string& activity_id, const std::filesystem::path& dir,
                                              const std::string& system);

class TeamWork;
struct TeamRunner;

// How a runner thread is ended and joined at exit.
struct RunnerThread {
  std::shared_ptr<TeamSession> session;
  std::shared_ptr<TeamClient> client;
  std::thread thread;
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

struct TeamRegistry {
  static constexpr std::string_view kStateName = "TeamRegistry";

  Guarded<std::map<std::string, std::shared_ptr<TeamSession>, std::less<>>> sessions;

  // What a runner is built with; the defaults are the program's, tests put their own in.
  Clock* clock = &system_clock();
  std::function<Result<std::shared_ptr<TeamClient>>(const app::AppHandle&)> make_client;
  std::function<Result<std::string>(const app::AppHandle&)> device_id;
  std::function<bool(const app::AppHandle&, const std::string& dir)> in_workspace;
  std::function<std::shared_ptr<TeamWork>(const app::AppHandle&)> make_work;
  std::function<void(const TeamRunner&)> publish;  // empty: the "team-state" event

  std::mutex threads_mutex;
  std::vector<std::shared_ptr<RunnerThread>> threads;

  ~TeamRegistry();
};

std::shared_ptr<TeamSession> find_team_session(TeamRegistry& registry, std::string_view activity_id);
TeamStateView snapshot_team_session(const TeamSession& session);

// Adds a sync waiter and wakes the runner, which answers after its next complete pass.
std::shared_ptr<SyncChannel> request_deploy_sync(TeamSession& session);

// Ends every runner: requests under way are cancelled, nothing more is sent, and the threads are
// joined within `bound` (a thread that has not ended by then is left to end alone).
void stop_team_runners(TeamRegistry& registry, std::chrono::milliseconds bound = std::chrono::seconds(1));

}  // namespace vornix::team
