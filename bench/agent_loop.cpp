// The agent loop's own cost per step: one step is a model request and what follows its reply, and
// each iteration is the two steps of a student request that takes one tool call: the stand-in
// relay answers the first request with a call (the tool returns at once) and the second with the
// closing text. The conversation is one long student turn of 400 or 1,600 messages (the history cap
// keeps a single turn whole), as a reasoning model leaves it: every call carries its reasoning
// details, about 2.4 KB a message. Its token estimate stays under the compaction threshold (the
// stand-in's catalogue names a large context), so no step compacts, as between two compactions.
//
// The anchor is what a step cannot avoid: one compact JSON text of its request body and one atomic
// save of the same conversation's chat.json.
//
// Costs, per step: "cpu_ms" is the CPU time of the loop's own thread (the benchmark thread: the
// HTTP client and the chat store run on it); "wall_ms" is the elapsed time; "others_cpu_ms" is the
// rest of the process, mostly the stand-in relay, which keeps no record of the requests.
// bench-deps: vornix_agent vornix_test_support
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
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
#include "agent/shared/json_text.hpp"
#include "agent/shared/wire_messages.hpp"
#include "base/files.hpp"
#include "local-platform/http_server.hpp"
#include "local-platform/platform_ai_server.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"

using namespace vornix;
using nlohmann::json;

namespace {

constexpr const char* kSystemPrompt = "You are a coding agent.";

class InstantTools : public agent::ToolRegistry {
 public:
  json build_tool_list(bool, bool) const override {
    return json::array(
        {json{{"type", "function"},
              {"function",
               {{"name", "read_file"}, {"description", "Reads a file."}, {"parameters", {{"type", "object"}}}}}}});
  }
  agent::ToolOutcome run_tool_call(const agent::ToolCall&, const agent::RunContext&, std::uint64_t,
                                   const agent::RunSettings&) const override {
    return {std::string(250, 'r'), true, std::nullopt};
  }
  bool parallel_safe(std::string_view name) const override { return name == "read_file"; }
  agent::StoredToolOutput store_long_tool_output(const std::filesystem::path&, std::string_view, std::string_view text,
                                                 const agent::RunContext&) const override {
    return {std::string(text), std::string(text.substr(0, 100))};
  }
  std::optional<agent::TypeCheckReport> type_check_project(const std::filesystem::path&, const std::filesystem::path&,
                                                           const agent::RunContext&) const override {
    return std::nullopt;
  }
};

// One student request, a first reply, then calls and their results until `count` messages.
std::vector<json> conversation(std::size_t count) {
  std::vector<json> out;
  out.push_back(json{{"role", "user"}, {"content", "Please build the quiz page. " + std::string(500, 'u')}});
  out.push_back(json{{"role", "assistant"}, {"content", "I will look at the files first."}});
  for (int i = 0; out.size() < count; ++i) {
    std::string id = "call_" + std::to_string(i);
    json reasoning = json::array({json{{"type", "reasoning.encrypted"},
                                       {"id", "rs_" + std::to_string(i)},
                                       {"format", "bench-v1"},
                                       {"index", 0},
                                       {"data", std::string(4000, 'e')}}});
    out.push_back(
        json{{"role", "assistant"},
             {"content", std::string(150, 'a')},
             {"reasoning_details", std::move(reasoning)},
             {"tool_calls",
              json::array({json{{"id", id},
                                {"type", "function"},
                                {"function", {{"name", "read_file"}, {"arguments", std::string(150, 'g')}}}}})}});
    out.push_back(json{{"role", "tool"}, {"tool_call_id", id}, {"content", std::string(250, 't')}});
  }
  out.resize(count);
  return out;
}

struct Times {
  std::chrono::steady_clock::time_point wall;
  timespec thread{}, process{};
  static Times now() {
    Times t;
    t.wall = std::chrono::steady_clock::now();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t.thread);
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t.process);
    return t;
  }
};

double seconds(const timespec& a, const timespec& b) {
  return static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9;
}

// Sums of the measured stretches, reported per step in milliseconds.
struct StepCosts {
  double wall = 0, thread = 0, process = 0;
  void add(const Times& a, const Times& b) {
    wall += std::chrono::duration<double>(b.wall - a.wall).count();
    thread += seconds(a.thread, b.thread);
    process += seconds(a.process, b.process);
  }
  void report(benchmark::State& state, std::int64_t steps) const {
    double n = static_cast<double>(steps > 0 ? steps : 1);
    state.counters["cpu_ms"] = thread / n * 1e3;
    state.counters["wall_ms"] = wall / n * 1e3;
    state.counters["others_cpu_ms"] = (process - thread) / n * 1e3;
  }
};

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
    server.limit_records(0, 0);
    server.route("GET", agent::kModelsPath, [](const test::RecordedRequest&, test::ReplyWriter& w) {
      w.reply(200, {{"Content-Type", "application/json"}},
              R"({"data":[{"id":"bench-model","vornix":{"context_length":1000000}}]})");
    });
    // The first request of a run gets a call, the second the closing text.
    server.route("POST", agent::kChatCompletionsPath, [this](const test::RecordedRequest&, test::ReplyWriter& w) {
      std::size_t n = ++requests;
      std::string events = n == 1
                               ? test::sse_tool_call(0, "c" + std::to_string(n), "read_file", "{\"path\":\"a.ts\"}") +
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
  const std::vector<json> seed = conversation(static_cast<std::size_t>(state.range(0)));
  std::string chat_url = f.server.url(agent::kChatCompletionsPath);
  std::int64_t steps = 0;
  StepCosts costs;
  for (auto _ : state) {
    state.PauseTiming();
    agent::store_chat_history(f.context, seed);
    f.requests = 0;
    state.ResumeTiming();
    Times start = Times::now();
    auto outcome = agent::run_agent_loop(f.context, chat_url, "", f.dir, f.temp.path(), kSystemPrompt,
                                         f.dir / ".vornix" / "undo" / "1", false);
    costs.add(start, Times::now());
    state.PauseTiming();
    // The call, its result and the closing text, from two requests: nothing else was measured.
    if (!outcome || f.requests != 2 ||
        agent::read_chat_history(f.app.handle(), "act").size() != seed.size() + 3) {
      state.SkipWithError("the run did not take one call and a closing reply");
    }
    state.ResumeTiming();
    steps += 2;
  }
  costs.report(state, steps);
  state.SetItemsProcessed(steps);
  state.SetLabel("bytes of chat.json: " + std::to_string(agent::chat_file_text(seed).size()));
}
BENCHMARK(BM_LoopStep)->Arg(400)->Arg(1600)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StepAnchor(benchmark::State& state) {
  test::TempDir temp;
  const std::vector<json> seed = conversation(static_cast<std::size_t>(state.range(0)));
  agent::ModelInfo info;
  auto messages = agent::build_chat_messages(info, kSystemPrompt, seed);
  json body = {{"max_tokens", info.max_tokens},
               {"messages", messages},
               {"model", "default"},
               {"reasoning", {{"effort", info.effort}}},
               {"stream", true},
               {"tools", InstantTools().build_tool_list(true, false)}};
  const std::string chat = agent::chat_file_text(seed);
  StepCosts costs;
  for (auto _ : state) {
    Times start = Times::now();
    benchmark::DoNotOptimize(agent::compact_json(body));
    if (!write_file_atomic(temp.path() / "chat.json", chat)) state.SkipWithError("write failed");
    costs.add(start, Times::now());
  }
  costs.report(state, state.iterations());
}
BENCHMARK(BM_StepAnchor)->Arg(400)->Arg(1600)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
