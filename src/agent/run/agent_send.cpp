#include "agent/run/agent_send.hpp"

#include <nlohmann/json.hpp>

#include "agent/conversation/agent_state.hpp"
#include "agent/conversation/chat_store.hpp"
#include "base/pool.hpp"
#include "base/utf8.hpp"
#include "platform/folders.hpp"

namespace vornix::agent {

Result<std::string> agent_send(const app::AppHandle& app, const SendRequest& request, const RunServices& services) {
  auto agent = app.state<AgentState>();
  if (!agent) return fail(kPoisonedLock);
  const bool plan = request.mode && *request.mode == "plan";
  auto dir = platform::checked_activity_dir(request.dir, platform::workspace_root(*app.settings));
  if (!dir) return fail(dir.error());
  if (utf8::trim(request.text).empty()) return fail(kBlankMessage);

  // Testing the mark and queueing the text are one step under the run table's lock.
  auto started = agent->running.write([&](RunTable& table) {
    if (!table.running.insert(request.conversation).second) {
      table.queued[request.conversation].push_back(request.text);
      return false;
    }
    return true;
  });
  if (!started) return fail(started.error());
  if (!*started) return std::string(R"("queued")");

  auto unmark = [&] {
    (void)agent->running.write([&](RunTable& table) { table.running.erase(request.conversation); });
  };
  try {
    if (auto recorded = record_conversation_folder(*agent, request.conversation, *dir); !recorded) {
      unmark();
      return fail(recorded.error());
    }
    append_chat_message(app, request.conversation, nlohmann::json{{"role", "user"}, {"content", request.text}});
    // A run waits on the model for minutes: it gets a thread of its own, never a task pool thread.
    spawn_thread([app, conversation = request.conversation, folder = *dir, system = request.system, id = request.id,
                  plan, services] {
      try {
        agent_run_task(app, conversation, folder, system, nullptr, id, plan, services);
      } catch (...) {
      }
    });
  } catch (...) {
    unmark();
    throw;
  }
  return std::string(R"("started")");
}

}  // namespace vornix::agent
