// bench-deps: vornix_runtimes
// First unpack of the real runtime archive against `tar xzf` of the same file, and the reuse path.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "build_source_dir.hpp"
#include "runtimes/archive.hpp"

namespace fs = std::filesystem;

namespace {

fs::path resources() { return fs::path(vornix::build::kSourceDir) / "resources"; }

// The bench's own resources and data folder, passed as settings.
vornix::Settings settings_for(const fs::path& data) {
  vornix::Settings s;
  s.resources_dir = resources().string();
  s.data_dir = data.string();
  return s;
}

fs::path scratch() {
  // mkdtemp replaces the six X characters in place and returns a pointer into the same buffer, so
  // the pattern must be a writable string. The returned path copies the text before that string
  // goes away.
  std::string pattern = (fs::temp_directory_path() / "vornix-bench-XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

void BM_FirstUnpack(benchmark::State& state) {
  fs::path tmp = scratch();
  const vornix::Settings settings = settings_for(tmp);
  for (auto _ : state) {
    state.PauseTiming();
    // Deleted with the clock stopped, so each timed call has to unpack again and the cost of the
    // deletion stays out of the result.
    fs::remove_all(tmp / "runtimes");
    state.ResumeTiming();
    auto r = vornix::runtimes::unpack_bundled_runtimes(std::nullopt, settings);
    if (!r) state.SkipWithError(r.error().c_str());
  }
  fs::remove_all(tmp);
}
BENCHMARK(BM_FirstUnpack)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_TarXzf(benchmark::State& state) {
  fs::path tmp = scratch();
  // tar's -C needs a folder that already exists, which is why the loop recreates out before each
  // run.
  std::string command = "tar xzf '" + (resources() / "runtimes.tar.gz").string() + "' -C '" + tmp.string() + "/out'";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(tmp / "out");
    fs::create_directories(tmp / "out");
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("tar failed");
  }
  fs::remove_all(tmp);
}
// The work happens in a child process, which this process's own CPU time would miss, so real time
// is reported.
BENCHMARK(BM_TarXzf)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Reuse(benchmark::State& state) {
  fs::path tmp = scratch();
  const vornix::Settings settings = settings_for(tmp);
  // This call does the unpacking before the clock starts, leaving the loop to time calls that find
  // the runtimes in place. An error set here keeps the loop from running at all.
  if (auto r = vornix::runtimes::unpack_bundled_runtimes(std::nullopt, settings); !r)
    state.SkipWithError(r.error().c_str());
  for (auto _ : state) {
    auto r = vornix::runtimes::unpack_bundled_runtimes(std::nullopt, settings);
    benchmark::DoNotOptimize(r);
  }
  fs::remove_all(tmp);
}
BENCHMARK(BM_Reuse)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
