// Loading and saving a stored conversation of 400 messages (about 1 MB, and 6 MB with long tool
// results), against jq reading and rewriting the same file (jq -cS . chat.json > out) as the anchor.
// The save includes its fsync and rename; jq's write has neither.
// bench-deps: vornix_agent
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "agent/conversation/chat_store.hpp"

using namespace vornix::agent;
namespace fs = std::filesystem;

namespace {

// A folder with a 400-message chat file whose tool results are `tool_chars` long.
fs::path make_folder(std::size_t tool_chars) {
  std::string tmpl = (fs::temp_directory_path() / "vornix-bench-XXXXXX").string();
  fs::path dir = mkdtemp(tmpl.data());
  std::vector<ChatMessage> messages;
  const std::string prose =
      "이 컴포넌트는 목록을 보여 주고, 항목을 누르면 상세 페이지로 갑니다. The list keeps its scroll position. ";
  for (int i = 0; messages.size() < 400; ++i) {
    messages.push_back({{"role", "user"}, {"content", prose + std::to_string(i)}});
    messages.push_back(
        {{"role", "assistant"},
         {"content", prose + prose},
         {"tool_calls", nlohmann::json::array({{{"id", "call_" + std::to_string(i)},
                                                {"type", "function"},
                                                {"function",
                                                 {{"name", "write_file"},
                                                  {"arguments", R"({"path":"src/App.tsx","content":")" +
                                                                    std::string(600, 'x') + "\"}"}}}}})}});
    messages.push_back(
        {{"role", "tool"}, {"tool_call_id", "call_" + std::to_string(i)}, {"content", std::string(tool_chars, 'r')}});
    messages.push_back({{"role", "assistant"}, {"content", prose}});
  }
  messages.resize(400);
  save_chat_file(dir, messages);
  return dir;
}

// Made once for the whole run, removed when the program ends.
struct Folder {
  fs::path path;
  explicit Folder(std::size_t tool_chars) : path(make_folder(tool_chars)) {}
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

const fs::path& folder(std::int64_t size) {
  static const Folder small(8200), large(58000);
  return size == 1 ? small.path : large.path;
}

void BM_ChatLoadSave(benchmark::State& state) {
  const auto& dir = folder(state.range(0));
  const auto bytes = fs::file_size(dir / ".vornix/chat.json");
  for (auto _ : state) {
    auto messages = load_chat_file(dir);
    save_chat_file(dir, messages);
    benchmark::DoNotOptimize(messages);
  }
  state.SetLabel(std::to_string(bytes / 1000) + " kB");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ChatLoadSave)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JqRoundTrip(benchmark::State& state) {
  const auto& dir = folder(state.range(0));
  const auto bytes = fs::file_size(dir / ".vornix/chat.json");
  const std::string command =
      "jq -cS . '" + (dir / ".vornix/chat.json").string() + "' > '" + (dir / "out").string() + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("jq failed");
  }
  state.SetLabel(std::to_string(bytes / 1000) + " kB");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_JqRoundTrip)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
