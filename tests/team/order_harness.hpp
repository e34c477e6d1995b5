#pragma once
// Doubles for the order runner's outside services: the git jobs (results per job, a job held
// until released, a throwing job) and the agent's order run (scripted outcomes, held until
// released, events fed to the step log), and the real OrderWork built over them.
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "team/git_jobs.hpp"
#include "team/order_work.hpp"
#include "support/wait.hpp"
#include "team_harness.hpp"

namespace vornix::test {

class GitDouble : public team::GitJobs {
 public:
  // Jobs: "commit", "discard", "follower", "save", "revert".
  Result<gitsync::SaveOutcome> finish_order(const gitsync::GitJobInput& job, const std::string& message) override {
    return run("commit", job, message);
  }
  Result<gitsync::SaveOutcome> discard(const gitsync::GitJobInput& job, const std::string& message) override {
    return run("discard", job, message);
  }
  Result<gitsync::SaveOutcome> follower_sync(const gitsync::GitJobInput& job, const std::string& title) override {
    return run("follower", job, title);
  }
  Result<gitsync::SaveOutcome> leader_save(const gitsync::GitJobInput& job, const std::string&, bool full,
                                           gitsync::CommitMode mode, std::uint64_t expected) override {
    const char* names[] = {"always", "if_unchanged", "never"};
    std::string detail = std::string(full ? "full " : "quick ") + names[static_cast<int>(mode)];
    if (mode == gitsync::CommitMode::if_unchanged) detail += " " + std::to_string(expected);
    return run("save", job, detail);
  }
  Result<gitsync::SaveOutcome> revert_order(const gitsync::GitJobInput& job, const std::string& sha,
                                            const std::string& message) override {
    return run("revert", job, sha + " " + message);
  }
  std::optional<std::string> read_local_main_head(const std::filesystem::path&) override {
    std::lock_guard lock(mutex);
    return head;
  }

  void set(const std::string& job, Result<gitsync::SaveOutcome> result) {
    std::lock_guard lock(mutex);
    results[job] = std::move(result);
  }
  void release() {
    std::lock_guard lock(mutex);
    hold.clear();
    cv.notify_all();
  }
  std::vector<std::string> jobs() {
    std::lock_guard lock(mutex);
    return calls;
  }
  std::size_t count(const std::string& job) {
    std::lock_guard lock(mutex);
    return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.starts_with(job); });
  }

  std::mutex mutex;
  std::condition_variable cv;
  std::map<std::string, Result<gitsync::SaveOutcome>> results;
  std::vector<std::string> calls;  // "job detail"
  std::vector<gitsync::GitJobInput> inputs;
  std::string hold;      // this job waits until release()
  std::string throw_in;  // this job throws
  std::optional<std::string> head;
  std::atomic<int> running{0};

 private:
  Result<gitsync::SaveOutcome> run(const std::string& name, const gitsync::GitJobInput& job,
                                   const std::string& detail) {
    std::unique_lock lock(mutex);
    calls.push_back(name + " " + detail);
    inputs.push_back(job);
    ++running;
    cv.wait(lock, [&] { return hold != name; });
    --running;
    if (throw_in == name) throw std::runtime_error("disk on fire");
    auto it = results.find(name);
    return it == results.end() ? Result<gitsync::SaveOutcome>(gitsync::SaveOutcome{}) : it->second;
  }
};

// The agent's side of an order run: each run takes the next scripted outcome (done "끝" when none
// is left), after feeding its events to the step log; a held run waits for release().
class AgentDouble {
 public:
  team::OrderRunner runner() {
    return [this](const app::AppHandle&, const team::OrderRunRequest& request) {
      std::unique_lock lock(mutex);
      requests.push_back(request);
      ++started;
      cv.notify_all();
      cv.wait(lock, [&] { return !hold || released.contains(request.run_id); });
      auto events = std::exchange(next_events, {});
      team::OrderRunOutcome outcome = outcomes.empty() ? team::OrderRunOutcome::done("끝") : outcomes.front();
      if (!outcomes.empty()) outcomes.pop_front();
      lock.unlock();
      for (const auto& e : events) team::agent_event_to_step(*request.step_log, e);
      ++ended;
      return outcome;
    };
  }
  void release(std::uint32_t run_id) {
    std::lock_guard lock(mutex);
    released.insert(run_id);
    cv.notify_all();
  }
  std::vector<team::OrderRunRequest> seen() {
    std::lock_guard lock(mutex);
    return requests;
  }

  std::mutex mutex;
  std::condition_variable cv;
  std::deque<team::OrderRunOutcome> outcomes;
  std::vector<nlohmann::json> next_events;
  std::vector<team::OrderRunRequest> requests;
  std::set<std::uint32_t> released;
  bool hold = false;
  std::atomic<int> started{0};
  std::atomic<int> ended{0};
};

struct OrderHarness : TeamHarness {
  std::shared_ptr<GitDouble> git = std::make_shared<GitDouble>();
  AgentDouble agent;
  std::mutex board_mutex;
  std::vector<std::string> boards;  // "orderId: outcome"
  std::vector<std::uint32_t> cancelled;
  std::atomic<bool> busy{false};
  std::shared_ptr<team::OrderWork> order_work;

  OrderHarness() {
    order_work = std::make_shared<team::OrderWork>(
        git, agent.runner(), [this](team::TeamRunner&, const team::Order& order, const std::string& outcome) {
          std::lock_guard lock(board_mutex);
          boards.push_back(order.id + ": " + outcome);
        });
    order_work->use_agent(
        [this](std::uint32_t id) {
          std::lock_guard lock(board_mutex);
          cancelled.push_back(id);
        },
        [this](const std::string&) { return busy.load(); });
    registry->make_work = [this](const app::AppHandle&) { return order_work; };
  }

  // Runs still going are let go, and their reporters are out of the clock before it goes.
  ~OrderHarness() {
    team::stop_team_runners(*registry);
    {
      std::lock_guard lock(agent.mutex);
      agent.hold = false;
      agent.cv.notify_all();
    }
    git->release();
    (void)wait_until([&] { return agent.ended == agent.started && clock.parked() == 0; });
  }

  team::TeamRunner order_runner(const std::string& device = "dev-a", const std::string& sid = "s1") {
    auto r = runner(device, sid);
    r.work = order_work;
    return r;
  }
  std::vector<std::string> board_calls() {
    std::lock_guard lock(board_mutex);
    return boards;
  }
  // The platform's order with this id.
  nlohmann::json platform_order(const std::string& id) {
    for (auto& o : nlohmann::json::parse(platform.orders()))
      if (o["id"] == id) return o;
    return nullptr;
  }
};

}  // namespace vornix::test
