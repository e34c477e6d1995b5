#pragma once
// One agent request and its run: preparation (platform addresses, cookies, runtimes, the system
// prompt, the undo snapshot folder), the agent loop with the texts sent meanwhile, the undo
// bookkeeping at the end; and the run task that reports the end and frees the conversation.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "agent/conversation/run_context.hpp"
#include "agent/engine/agent_loop.hpp"
#include "app/app_handle.hpp"
#include "base/result.hpp"

namespace vornix::agent {

// What one loop run is given besides its RunContext.
struct LoopInputs {
  std::string chat_url;
  std::string cookie;
  std::filesystem::path activity_dir;
  std::filesystem::path runtime_root;
  std::string system_prompt;
  UndoSnapshot snapshot_dir;
  bool plan = false;
};

using AgentLoop = std::function<RunOutcome(const RunContext&, const LoopInputs&)>;

// What a run needs from outside the conversation; tests hand in their own.
struct RunServices {
  // The root of the unpacked runtimes (blocks; called on the blocking pool).
  std::function<Result<std::filesystem::path>(const app::AppHandle&)> runtime_root;
  AgentLoop loop;
  std::shared_ptr<Clock> clock = shared_system_clock();
};

// The program's services: the runtimes beside the program and the engine's agent loop.
RunServices program_run_services();

inline constexpr std::chrono::milliseconds kPreparationTimeLimit{15'000};
inline constexpr const char* kActivityPath = "/api/desktop/activity";

RunOutcome run_agent_request(const app::AppHandle& app, std::shared_ptr<const EventObserver> observer,
                             std::uint32_t run_id, const std::string& conversation,
                             const std::filesystem::path& folder, const std::string& system, bool plan,
                             const RunServices& services);

// Runs the request, sends its final event (to the observer first), then frees the conversation:
// its run mark, its cancel mark, and the texts still queued, which are stored unrun. Gives the
// outcome and whether the run was cancelled. The starter has marked the conversation running,
// recorded its folder and stored the request's message.
std::pair<RunOutcome, bool> agent_run_task(const app::AppHandle& app, const std::string& conversation,
                                           const std::filesystem::path& folder, const std::string& system,
                                           std::shared_ptr<const EventObserver> observer, std::uint32_t run_id,
                                           bool plan, const RunServices& services);

}  // namespace vornix::agent
