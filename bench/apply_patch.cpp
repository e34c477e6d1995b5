// apply_patch adding 1,000 and 5,000 small files to an activity folder, with the undo record the
// tool keeps. Each iteration starts from an empty folder (made and removed outside the timing).
// The counter "written" is the bytes handed to write(2) per call: the files, their undo record and
// nothing that grows with the square of the files.
// bench-deps: vornix_agent vornix_test_support
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "agent/tools/apply_patch.hpp"
#include "support/proc_io.hpp"

namespace fs = std::filesystem;

namespace {

std::uint64_t bytes_written() { return vornix::test::thread_bytes_written().value_or(0); }

std::string patch_adding(std::int64_t files) {
  std::string patch = "*** Begin Patch\n";
  for (std::int64_t i = 0; i < files; ++i)
    patch += "*** Add File: src/pages/page" + std::to_string(i) + ".tsx\n+export default function Page() {\n"
             "+  return <p>page " + std::to_string(i) + "</p>;\n+}\n";
  return patch + "*** End Patch";
}

void BM_ApplyPatchAddingFiles(benchmark::State& state) {
  const std::string patch = patch_adding(state.range(0));
  std::string tmpl = (fs::temp_directory_path() / "vornix-bench-XXXXXX").string();
  const fs::path root = mkdtemp(tmpl.data());
  std::uint64_t written = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = root / std::to_string(round++);
    fs::create_directories(dir / ".vornix");
    state.ResumeTiming();
    const auto before = bytes_written();
    auto applied = vornix::agent::tools::apply_patch(dir, dir / ".vornix/undo/1700000000000", patch);
    written += bytes_written() - before;
    if (!applied) state.SkipWithError(applied.error().c_str());
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  fs::remove_all(root);
  state.counters["written"] =
      benchmark::Counter(static_cast<double>(written), benchmark::Counter::kAvgIterations, benchmark::Counter::kIs1024);
}
BENCHMARK(BM_ApplyPatchAddingFiles)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
