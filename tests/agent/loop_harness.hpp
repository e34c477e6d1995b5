/*
 * Builds one activity named "act" in a temporary folder, with agent state, a local model server
 * and a fake clock, and runs the agent loop over them. A test scripts the server's replies with
 * model_reply, stores earlier messages with seed, calls run, then reads the effects back: request
 * bodies from the server, stored messages from the chat history, "agent" events from the recording
 * shell. The run context set in the constructor ties these together, since its conversation name
 * and run id are what cancel, queue_text and history address.
 */
#pragma once
// One activity with a registered AgentState, the scripted tools and the model relay stand-in, for
// running the agent loop against them on a fake clock.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent_module.hpp"
#include "agent/conversation/agent_state.hpp"
#include "agent/conversation/chat_store.hpp"
#include "agent/conversation/run_guards.hpp"
#include "agent/engine/agent_loop.hpp"
#include "local-platform/platform_ai_server.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"
#include "tool_double.hpp"

namespace vornix::test {

struct Call {
  std::string id, name, arguments;
};

// A streamed reply: text (when any), the calls, then the finish reason and "[DONE]".
inline AiReply model_reply(const std::string& text, const std::vector<Call>& calls = {},
                           const std::string& finish = "stop", const std::string& usage = {}) {
  AiReply reply = AiReply::stream();
  if (!text.empty()) reply.send(sse_text(text));
  for (std::size_t i = 0; i < calls.size(); ++i)
    reply.send(sse_tool_call(static_cast<int>(i), calls[i].id, calls[i].name, calls[i].arguments));
  // Calls with the default finish are sent as "tool_calls"; another finish wins even with calls,
  // so "length" plus one call still ends as "length".
  reply.send(sse_finish(calls.empty() || finish != "stop" ? finish : "tool_calls"));
  if (!usage.empty()) reply.send(sse(R"({"choices":[],"usage":)" + usage + "}"));
  reply.send(sse_done());
  return reply;
}

inline nlohmann::json user_message(const std::string& text) { return {{"role", "user"}, {"content", text}}; }

struct LoopHarness {
  // Without the scripted tools the program's own registry answers, with `tool_services`.
  explicit LoopHarness(bool scripted_tools = true, agent::tools::ToolServices tool_services = {}) {
    // Comes before register_states, so the scripted tools are already in place when the module
    // registers its own states.
    if (scripted_tools) agent::register_tool_registry(*app.states, tools);
    agent::agent_module(agent::program_run_services(), std::move(tool_services))->register_states(*app.states);
    state = app.states->get<agent::AgentState>();
    std::filesystem::create_directories(dir / ".vornix");
    (void)agent::record_conversation_folder(*state, "act", dir);
    context.app = app.handle();
    context.conversation = "act";
    context.run_tag = "tag-1";
    context.run_id = 7;
    context.clock = clock;
  }

  void seed(std::vector<nlohmann::json> messages) { agent::store_chat_history(context, std::move(messages)); }

  // The undo folder is the same for every call, so two runs in one harness share a snapshot
  // folder.
  agent::RunOutcome run(bool plan = false) {
    return agent::run_agent_loop(context, ai.chat_url(), "sid=1", dir, temp.path() / "rt", "SYS",
                                 dir / ".vornix" / "undo" / "1", plan);
  }

  std::vector<nlohmann::json> history() { return agent::read_chat_history(context.app, "act"); }

  std::vector<std::string> bodies() {
    std::vector<std::string> out;
    for (const auto& r : ai.chat_requests()) out.push_back(r.body);
    return out;
  }
  std::vector<nlohmann::json> parsed_bodies() {
    std::vector<nlohmann::json> out;
    for (const auto& b : bodies()) out.push_back(nlohmann::json::parse(b));
    return out;
  }

  // The agent events sent so far.
  std::vector<nlohmann::json> events() {
    // Held over the whole copy, so events emitted meanwhile from another thread cannot disturb the
    // iteration.
    std::lock_guard lock(app.shell->mutex);
    std::vector<nlohmann::json> out;
    for (const auto& e : app.shell->events)
      if (e.name == "agent") out.push_back(nlohmann::json::parse(e.payload));
    return out;
  }
  std::vector<nlohmann::json> events_of(const std::string& kind) {
    std::vector<nlohmann::json> out;
    for (auto& e : events())
      if (e["kind"] == kind) out.push_back(e);
    return out;
  }

  void cancel() { agent::cancel_agent_run(*state, context.run_id); }
  void queue_text(const std::string& text) {
    (void)state->queued.write([&](agent::RunTable& table) { table.queued["act"].push_back(text); });
  }
  // Adds to a file in the .vornix folder the constructor made. The stream is a temporary, so the
  // text is flushed and closed by the time this returns.
  void append_log(const std::string& name, const std::string& text) {
    std::ofstream(dir / ".vornix" / name, std::ios::app | std::ios::binary) << text;
  }

  // Declared first because dir is built from it; being destroyed last, the folder also outlives
  // the app, the server and the state.
  TempDir temp;
  std::filesystem::path dir = temp.path() / "act";
  TestApp app;
  PlatformAiServer ai;
  std::shared_ptr<ToolDouble> tools = std::make_shared<ToolDouble>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<agent::AgentState> state;
  agent::RunContext context;
};

}  // namespace vornix::test
