// One state poll tick: a 200-order team state read by the strict record reader and applied to a
// view as a pass does, against nlohmann::json::parse of the same body. Orders carry 200-character
// texts with Korean and 20 steps each in the step log's forms.
// bench-deps: vornix_team
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "team/team_records.hpp"
#include "team/team_view.hpp"

using nlohmann::json;
using namespace vornix::team;

namespace {

// Builds one large JSON body in memory and times two readers over it. The order, step and text
// builders feed one another, seeded by the order's index, so the body comes out the same on each
// run. Both benchmarks take it from one shared string, which keeps their byte rates comparable.
// The first also moves the parsed members into a view that outlives the loop, so replacing the
// previous tick's data is part of its cost; the second stops at a generic value tree.
std::string text200(int seed) {
  // 200 characters: Korean and ASCII mixed.
  std::u32string chars;
  // The pattern is 43 characters, so five copies make 215 and the resize cuts them to 200.
  // Counting in char32_t keeps that cut from splitting a UTF-8 sequence.
  const std::u32string pattern = U"버튼을 누르면 점수가 올라가게 해 주세요 and show the score. ";
  while (chars.size() < 200) chars += pattern;
  chars.resize(200);
  // Varies the text by its first character, so seeds 100 apart give equal texts: 5 and 105 match.
  chars[0] = U'가' + static_cast<char32_t>(seed % 100);
  std::string out;
  for (char32_t c : chars) {
    // Encodes up to three bytes, enough below U+10000; a pattern character above that would need a
    // fourth branch. U+AC00 becomes EA B0 80.
    if (c < 0x80) out += static_cast<char>(c);
    else if (c < 0x800) out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    else
      out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
  }
  return out;
}

json steps_for(int seed) {
  json steps = json::array();
  for (int i = 0; i < 20; ++i) {
    // Twenty steps over five forms give four of each per order.
    switch (i % 5) {
      case 0: steps.push_back({{"content", text200(seed + i)}, {"role", "assistant"}, {"running", false}}); break;
      case 1:
        steps.push_back({{"content", text200(seed + i)}, {"role", "thinking"}, {"running", false}, {"seconds", 3}});
        break;
      case 2:
        // The arguments are a string holding JSON, not a nested object, so dump() escapes their
        // quotes and the reader meets escapes.
        steps.push_back({{"args", R"({"path":"src/App.tsx"})"},
                         {"callId", "call_" + std::to_string(i)},
                         {"content", ""},
                         {"name", "read_file"},
                         {"ok", true},
                         {"output", text200(seed + i)},
                         {"role", "tool"},
                         {"running", false}});
        break;
      case 3: steps.push_back({{"content", "AI 대기 중 · 앞에 2건"}, {"role", "notice"}, {"running", true}}); break;
      // The 16-character prefix brings this text to 216 characters, and the step has no "running"
      // member.
      default: steps.push_back({{"content", "AI 응답을 받지 못했어요: " + text200(seed)}, {"role", "error"}}); break;
    }
  }
  return steps;
}

std::string make_state() {
  json orders = json::array();
  for (int i = 0; i < 200; ++i) {
    orders.push_back({{"id", "order-" + std::to_string(i)},
                      {"authorId", "user-" + std::to_string(i % 5)},
                      {"authorName", "학생 " + std::to_string(i % 5)},
                      {"text", text200(i)},
                      {"mode", i % 3 == 0 ? "plan" : "build"},
                      {"status", i < 190 ? "done" : "queued"},
                      {"result", text200(i + 7)},
                      {"commitSha", "0123456789abcdef0123456789abcdef01234567"},
                      {"steps", steps_for(i)},
                      {"revertOf", nullptr},
                      {"revertSha", nullptr},
                      {"runnerDeviceId", "4f1c2a9e-7d3b-4c1a-9b2e-123456789abc"},
                      {"cancelRequested", false},
                      {"createdAt", "2026-03-05T07:08:09.045Z"},
                      {"startedAt", "2026-03-05T07:08:10.045Z"},
                      {"finishedAt", "2026-03-05T07:09:10.045Z"}});
  }
  // nlohmann turns a braced list into an object when every element is a pair starting with a
  // string, otherwise into an array; "next" holds two plain strings, so it becomes an array.
  json state = {{"me", {{"userId", "user-1"}, {"email", "a@school.example"}, {"name", "학생 1"}}},
                {"team", {{"id", "team-1"}, {"name", "1모둠"}}},
                {"repo", {{"path", "/git/p/a.git"}, {"head", "0123456789abcdef0123456789abcdef01234567"}}},
                {"lease", {{"holder", {{"userId", "user-2"}, {"name", "학생 2"}}}, {"takeoverPending", nullptr}}},
                {"orders", orders},
                {"board", {{"goal", text200(1)}, {"next", {text200(2), text200(3)}}}},
                {"ai", {{"active", 1}, {"queued", 3}, {"maxConcurrent", 4}}}};
  return state.dump();
}

const std::string& body() {
  // Built on the first call and kept for the life of the process.
  static const std::string b = make_state();
  return b;
}

void BM_StatePollTick(benchmark::State& st) {
  TeamStateView view = initial_view("act-1");
  for (auto _ : st) {
    auto state = read_build_state(body());
    if (!state) st.SkipWithError(state.error().c_str());
    // Step 3 of a pass: the view takes the state's members.
    view.mode = "team";
    view.error.reset();
    view.me = Holder{state->me.user_id, state->me.name};
    view.team = state->team;
    view.holder = state->lease ? std::optional<Holder>(state->lease->holder) : std::nullopt;
    // Moving is fine because the state is read afresh on each iteration.
    view.orders = std::move(state->orders);
    view.board = std::move(state->board);
    view.ai = state->ai;
    benchmark::DoNotOptimize(view);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * body().size()));
}
BENCHMARK(BM_StatePollTick)->Unit(benchmark::kMillisecond);

void BM_NlohmannParse(benchmark::State& st) {
  for (auto _ : st) {
    auto value = json::parse(body());
    benchmark::DoNotOptimize(value);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * body().size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
