/*
 * Connects command names to the chat functions behind them. Each handler reads its arguments by
 * name, calls one or two functions and returns text for the caller, or the error it was given.
 * Handlers that take a folder pass it through checked_activity_dir first and use only the checked
 * path. Commands with nothing to report answer with the JSON text null.
 */
#include "agent/run/chat_commands.hpp"

#include <nlohmann/json.hpp>

#include "agent/conversation/captures.hpp"
#include "agent/conversation/chat_store.hpp"
#include "agent/conversation/project_outputs.hpp"
#include "agent/conversation/undo.hpp"
#include "agent/conversation/run_guards.hpp"
#include "agent/run/agent_send.hpp"
#include "platform/folders.hpp"

namespace vornix::agent {
namespace {

Result<std::string> agent_history(const app::AppHandle& app, const command::CommandArgs& args) {
  auto& agent = args.state<AgentState>();
  const std::string& conversation = args.text("conversation");
  auto dir = platform::checked_activity_dir(args.text("dir"), platform::workspace_root(*app.settings));
  if (!dir) return fail(dir.error());
  // Reading the history also records the conversation's folder, and a failure there means no
  // history is returned.
  if (auto recorded = record_conversation_folder(agent, conversation, *dir); !recorded) return fail(recorded.error());
  auto messages = read_chat_history(app, conversation);
  nlohmann::json array = nlohmann::json::array();
  // Moves the whole vector into the JSON array, so long histories with pictures are not copied
  // message by message.
  array.get_ref<nlohmann::json::array_t&>() = std::move(messages);
  // With the replace handler, invalid UTF-8 in a stored message becomes U+FFFD; the default
  // handler would throw and the whole history would be lost to the caller.
  return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::string> agent_reset(const app::AppHandle& app, const command::CommandArgs& args) {
  reset_chat_history(args.state<AgentState>(), args.text("conversation"), app.log);
  return std::string("null");
}

Result<std::string> agent_cancel(const app::AppHandle&, const command::CommandArgs& args) {
  // Cancels by run id, not by conversation, so the id must be the one that was given to
  // agent_send.
  cancel_agent_run(args.state<AgentState>(), args.u32("id"));
  return std::string("null");
}

Result<std::string> agent_undo_command(const app::AppHandle& app, const command::CommandArgs& args) {
  auto dir = platform::checked_activity_dir(args.text("dir"), platform::workspace_root(*app.settings));
  if (!dir) return fail(dir.error());
  auto restored = agent_undo(args.state<AgentState>(), args.text("conversation"), *dir, app.log);
  if (!restored) return fail(restored.error());
  // The restored count goes back as a bare number, which is already valid JSON.
  return std::to_string(*restored);
}

Result<std::string> agent_capture_done(const app::AppHandle&, const command::CommandArgs& args) {
  finish_capture(args.state<AgentState>(), args.text("token"), args.optional_text("image"),
                 args.optional_text("error"));
  return std::string("null");
}

Result<std::string> project_outputs_command(const app::AppHandle& app, const command::CommandArgs& args) {
  return project_outputs(app, args.text("activityId"), args.optional_text("outputActivityId"));
}

}  // namespace

void provide_chat_commands(command::Dispatcher& dispatcher, RunServices services) {
  // The handler owns the services for as long as it is registered. agent_send only borrows them,
  // and copies them into the thread of the run it starts.
  dispatcher.provide("agent_send", [services = std::move(services)](const app::AppHandle& app,
                                                                    const command::CommandArgs& args) {
    return agent_send(app,
                      SendRequest{args.u32("id"), args.text("conversation"), args.text("dir"), args.text("system"),
                                  args.text("text"), args.optional_text("mode")},
                      services);
  });
  dispatcher.provide("agent_history", agent_history);
  dispatcher.provide("agent_reset", agent_reset);
  dispatcher.provide("agent_cancel", agent_cancel);
  dispatcher.provide("agent_undo", agent_undo_command);
  dispatcher.provide("agent_capture_done", agent_capture_done);
  dispatcher.provide("project_outputs", project_outputs_command);
}

}  // namespace vornix::agent
