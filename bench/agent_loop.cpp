// The agent loop's own cost per step on a 400-message conversation (about 1 MB): the relay
// stand-in answers at once (a tool call, then a closing text), the tools return at once. The anchor
// is what a step cannot avoid: one compact JSON text of its request body and one atomic save of the
// conversation's chat.json.
// bench-deps: vornix_agent vornix_test_support
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/agent_module.hpp"
#include "agent/conversation/agent_state.hpp"
#include "agent/conversation/chat_store.hpp"
#include "agent/engine/agent_loop.hpp"
#include "agent/engine/chat_request.hpp"
#include "agent/engine/json_text.hpp"
#include "base/files.hpp"
#include "local-platform/http_server.hpp"
#include "local-platform/platform_ai_server.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

using namespace vornix;
using nlohmann::json;

namespace {

class InstantTools : public agent::ToolRegistry {
 public:
  json build_tool_list(bool, bool) const override {
    return json::array({json{{"type", "function"},
                             {"function", {{"name", "read_file"}, {"description", "Reads a file."}, {"parameters", {{"type", "object"}}}}}}});
  }
  agent::ToolOutcome run_tool_call(const agent::ToolCall&, const agent::RunContext&, std::uint64_t,
                                   const agent::RunSettings&) const override {
    return {std::string(2000, 'r'), true, std::nullopt};
  }
  std::vector<std::string> changed_paths_of_call(std::string_view, std::string_view) const override { return {}; }
  agent::StoredToolOutput store_long_tool_output(const std::filesystem::path&, std::string_view,
                                                 std::string_view text) const override {
    return {std::string(text), std::string(text.substr(0, 100))};
  }
  std::optional<agent::TypeCheckReport> type_check_project(const std::filesystem::path&, const std::filesystem::path&,
                                                           const agent::RunContext&) const override {
    return std::nullopt;
  }
};

// 400 messages of about 2.6 KB each: student turns, calls and their results.
std::vector<json> conversation() {
  std::vector<json> out;
  for (int i = 0; out.size() < 400; ++i) {
    out.push_back(json{{"role", "user"}, {"content", "Please change part " + std::to_string(i) + std::string(2500, 'u')}});
    for (int j = 0; j < 3; ++j) {
      std::string id = "call_" + std::to_string(i) + "_" + std::to_string(j);
      out.push_back(json{{"role", "assistant"},
                         {"content", std::string(300, 'a')},
                         {"tool_calls", json::array({json{{"id", id},
                                                          {"type", "function"},
                                                          {"function", {{"name", "read_file"}, {"arguments", std::string(2300, 'g')}}}}})}});
      out.push_back(json{{"role", "tool"}, {"tool_call_id", id}, {"content", std::string(2600, 't')}});
    }
  }
  out.resize(400);
  return out;
}

struct Fixture {
  Fixture() {
    // The module keeps a tool registry that is already there, so the instant one goes in first.
    agent::register_tool_registry(*app.states, std::make_shared<InstantTools>());
    agent::agent_module()->register_states(*app.states);
    auto state = app.states->get<agent::AgentState>();
    std::filesystem::create_directories(dir / ".vornix");
    (void)agent::record_conversation_folder(*state, "act", dir);
    context.app = app.handle();
    context.conversation = "act";
    context.run_tag = "tag";
    context.run_id = 1;
    // Odd requests get a call with new arguments, even ones the closing text.
    server.route("POST", agent::kChatCompletionsPath, [this](const test::RecordedRequest&, test::ReplyWriter& w) {
      std::size_t n = ++requests;
      std::string events = n % 2 ? test::sse_tool_call(0, "c" + std::to_string(n), "read_file", "{\"n\":" + std::to_string(n) + "}") +
                                       test::sse_finish("tool_calls")
                                 : test::sse_text("Done.") + test::sse_finish("stop");
      events += test::sse_done();
      w.chunked_head(200, {{"Content-Type", "text/event-stream"}});
      w.chunk(events);
      w.end_chunks();
    });
  }

  test::TempDir temp;
  std::filesystem::path dir = temp.path() / "act";
  test::TestApp app;
  test::TestHttpServer server;
  std::atomic<std::size_t> requests{0};
  agent::RunContext context;
};

void BM_LoopStep(benchmark::State& state) {
  Fixture f;
  const std::vector<json> seed = conversation();
  std::string chat_url = f.server.url(agent::kChatCompletionsPath);
  std::int64_t steps = 0;
  for (auto _ : state) {
    state.PauseTiming();
    agent::store_chat_history(f.context, seed);
    state.ResumeTiming();
    auto outcome = agent::run_agent_loop(f.context, chat_url, "", f.dir, f.temp.path(), "You are a coding agent.",
                                         f.dir / ".vornix" / "undo" / "1", false);
    if (!outcome) state.SkipWithError("the run failed");
    steps += 2;
  }
  state.counters["per_step"] =
      benchmark::Counter(static_cast<double>(steps), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(steps);
  state.SetLabel("bytes of chat.json: " + std::to_string(agent::chat_file_text(seed).size()));
}
BENCHMARK(BM_LoopStep)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StepAnchor(benchmark::State& state) {
  test::TempDir temp;
  const std::vector<json> seed = conversation();
  agent::ModelInfo info;
  auto messages = agent::build_chat_messages(info, "You are a coding agent.", seed);
  json body = {{"max_tokens", info.max_tokens},
               {"messages", messages},
               {"model", "default"},
               {"reasoning", {{"effort", info.effort}}},
               {"stream", true},
               {"tools", InstantTools().build_tool_list(true, false)}};
  const std::string chat = agent::chat_file_text(seed);
  for (auto _ : state) {
    benchmark::DoNotOptimize(agent::compact_json(body));
    if (!write_file_atomic(temp.path() / "chat.json", chat)) state.SkipWithError("write failed");
  }
  state.counters["per_step"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StepAnchor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
