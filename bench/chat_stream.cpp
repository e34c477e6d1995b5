// The chat stream reader over a recorded-style 50 MB stream of text and tool-call deltas, fed in
// 16 KiB network chunks with the live sink (every piece becomes an event, as in a real run).
// bench-deps: vornix_agent
#include <benchmark/benchmark.h>

#include <string>

#include "agent/engine/chat_stream.hpp"

using namespace vornix::agent;

namespace {

// Chunks shaped like the relay's: envelope members, a first choice with a small delta.
std::string make_stream(std::size_t target) {
  const std::string head =
      R"(data: {"id":"gen-1733412345-abcdefghijklmnop","provider":"Example","model":"example/model-large",)"
      R"("object":"chat.completion.chunk","created":1733412345,"choices":[{"index":0,"delta":)";
  const std::string tail = R"(,"finish_reason":null,"native_finish_reason":null,"logprobs":null}]})";
  const char* words[] = {"Let", " me", " update", " the", " component", " so", " the", " 버튼", " works", ".\\n"};
  std::string out;
  out.reserve(target + 4096);
  std::size_t n = 0, call = 0;
  while (out.size() < target) {
    if (n % 40 < 30) {
      out += head + R"({"role":"assistant","content":")" + words[n % 10] + R"("})" + tail + "\n\n";
    } else if (n % 40 == 30) {
      out += head + R"({"role":"assistant","content":null,"tool_calls":[{"index":)" + std::to_string(call % 8) +
             R"(,"id":"call_)" + std::to_string(call) +
             R"(","type":"function","function":{"name":"write_file","arguments":""}}]})" + tail + "\n\n";
      ++call;
    } else {
      out += head + R"({"role":"assistant","content":null,"tool_calls":[{"index":)" + std::to_string((call - 1) % 8) +
             R"(,"function":{"arguments":"{\"path\":\"src/App.tsx\",\"content\":\"export default fun"}}]})" + tail +
             "\n\n";
    }
    if (n % 500 == 0) out += ": OPENROUTER PROCESSING\n\n";
    ++n;
  }
  out += "data: [DONE]\n\n";
  return out;
}

void BM_ChatStreamReader(benchmark::State& state) {
  static const std::string stream = make_stream(50u << 20);
  const std::size_t chunk = 16 << 10;
  for (auto _ : state) {
    std::size_t events = 0;
    StreamSink sink = StreamSink::live([&](nlohmann::json) { ++events; });
    ChatStreamParser parser(sink);
    std::string_view body(stream);
    for (std::size_t at = 0; at < body.size(); at += chunk) {
      if (!parser.feed(body.substr(at, chunk))) break;
    }
    parser.finish();
    auto result = parser.outcome(false, std::nullopt);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_ChatStreamReader)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
