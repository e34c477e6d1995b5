// bench-deps: vornix_deploy
// Packing the built starter app: pack_dist against `tar czf` of the same two entries (public/ and
// server.js, gzip level 6 as tar's default), medians of 5. Goal: ratio at most 1.2.
//
//   bench_deploy_pack [--benchmark_filter=...]
// The dist folder: $VORNIX_BENCH_DIST, else the starter built once per build tree by
// bench/make_starter_dist.py into build/test-fixtures/starter-dist (npm and its cache needed).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "build_source_dir.hpp"
#include "deploy/pack_dist.hpp"

namespace {
namespace fs = std::filesystem;

fs::path build_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

fs::path dist_folder() {
  if (const char* given = std::getenv("VORNIX_BENCH_DIST")) return given;
  const fs::path fixture = build_dir() / "test-fixtures" / "starter-dist";
  if (!fs::exists(fixture / "app" / "dist" / "server.js")) {
    // __FILE__ is relative to the build folder, so it only held when run from there.
    const fs::path source = vornix::build::kSourceDir;
    const fs::path tmp = fixture.string() + ".tmp";
    fs::remove_all(tmp);
    std::string cmd = "/usr/bin/python3 '" + (source / "bench" / "make_starter_dist.py").string() + "' '" +
                      tmp.string() + "'";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make_starter_dist.py failed");
    fs::remove_all(fixture);
    fs::rename(tmp, fixture);
  }
  return fixture / "app" / "dist";
}

const fs::path& dist() {
  static const fs::path d = dist_folder();
  return d;
}

void BM_PackDist(benchmark::State& state) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto archive = vornix::deploy::pack_dist(dist());
    if (!archive) {
      state.SkipWithError(archive.error().c_str());
      return;
    }
    bytes = archive->size();
    benchmark::DoNotOptimize(archive->data());
  }
  state.counters["archive_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_PackDist)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_TarCzf(benchmark::State& state) {
  const std::string out = (fs::temp_directory_path() / "vornix-bench-pack.tar.gz").string();
  const std::string cmd = "tar czf '" + out + "' -C '" + dist().string() + "' public server.js";
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("tar czf failed");
      return;
    }
  state.counters["archive_bytes"] = static_cast<double>(fs::file_size(out));
  fs::remove(out);
}
BENCHMARK(BM_TarCzf)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
