// apply_patch adding 1,000 and 5,000 small files to an activity folder, changing as many, and the
// Undo of those changes, each beside `git apply` (and `git apply -R`) doing the same to the same
// files. Each iteration starts from a fresh folder (made and removed outside the timing); git's
// times include starting it, and its CPU time is the counter "git_cpu_ms" (the CPU column is this
// thread's). The counter "written" is the bytes handed to write(2) per call: the files, their undo
// record and nothing that grows with the square of the files. Run with TMPDIR on a tmpfs to keep a
// busy disk's write-back out of the times.
// bench-deps: vornix_agent vornix_test_support
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <algorithm>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "agent/conversation/agent_state.hpp"
#include "agent/conversation/undo.hpp"
#include "agent/tools/apply_patch.hpp"
#include "page_patches.hpp"
#include "support/proc_io.hpp"

namespace fs = std::filesystem;
using namespace bench_pages;

namespace {

std::uint64_t bytes_written() { return vornix::test::thread_bytes_written().value_or(0); }

// A folder of pages for one iteration; `setup` runs on it outside the timing.
struct Rounds {
  fs::path root;
  int round = 0;
  Rounds() {
    std::string tmpl = (fs::temp_directory_path() / "vornix-bench-XXXXXX").string();
    root = mkdtemp(tmpl.data());
  }
  ~Rounds() { fs::remove_all(root); }
  fs::path next(std::int64_t pages) {
    const fs::path dir = root / std::to_string(round++);
    write_pages(dir, pages);
    return dir;
  }
};

const fs::path kSnapshot = ".vornix/undo/1700000000000";

void run_patch(benchmark::State& state, const std::string& patch, std::int64_t pages) {
  Rounds rounds;
  std::uint64_t written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = rounds.next(pages);
    state.ResumeTiming();
    const auto before = bytes_written();
    auto applied = vornix::agent::tools::apply_patch(dir, dir / kSnapshot, patch);
    written += bytes_written() - before;
    if (!applied) state.SkipWithError(applied.error().c_str());
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  state.counters["written"] =
      benchmark::Counter(static_cast<double>(written), benchmark::Counter::kAvgIterations, benchmark::Counter::kIs1024);
}

void BM_ApplyPatchAddingFiles(benchmark::State& state) { run_patch(state, patch_adding(state.range(0)), 0); }
void BM_ApplyPatchChangingFiles(benchmark::State& state) {
  run_patch(state, patch_changing(state.range(0)), state.range(0));
}

void BM_UndoChangedFiles(benchmark::State& state) {
  const std::string patch = patch_changing(state.range(0));
  Rounds rounds;
  vornix::agent::AgentState agent;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = rounds.next(state.range(0));
    if (auto applied = vornix::agent::tools::apply_patch(dir, dir / kSnapshot, patch); !applied)
      state.SkipWithError(applied.error().c_str());
    state.ResumeTiming();
    auto undone = vornix::agent::agent_undo(agent, "bench", dir);
    if (!undone || *undone != static_cast<std::size_t>(state.range(0))) state.SkipWithError("the undo failed");
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
}

// git apply (with -R, `reverse`) of the diff in a folder prepared by `ready`.
void run_git(benchmark::State& state, const std::string& diff, std::int64_t pages, bool reverse,
             const std::function<void(const fs::path&)>& ready = {}) {
  Rounds rounds;
  const fs::path file = rounds.root / "changes.diff";
  write_text(file, diff);
  const std::string command = std::string("git apply ") + (reverse ? "-R " : "") + file.string();
  auto children_cpu_ms = [] {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    auto ms = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
  };
  double cpu_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = rounds.next(pages);
    if (ready) ready(dir);
    state.ResumeTiming();
    const double before = children_cpu_ms();
    if (std::system(("cd " + dir.string() + " && " + command).c_str()) != 0) state.SkipWithError("git apply failed");
    cpu_ms += children_cpu_ms() - before;
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  state.counters["git_cpu_ms"] = benchmark::Counter(cpu_ms, benchmark::Counter::kAvgIterations);
}

void BM_GitApplyAddingFiles(benchmark::State& state) { run_git(state, diff_adding(state.range(0)), 0, false); }
void BM_GitApplyChangingFiles(benchmark::State& state) {
  run_git(state, diff_changing(state.range(0)), state.range(0), false);
}
void BM_GitApplyReverseChangedFiles(benchmark::State& state) {
  const std::int64_t n = state.range(0);
  run_git(state, diff_changing(n), n, true, [n](const fs::path& dir) {
    for (std::int64_t i = 0; i < n; ++i) write_text(dir / page_path(i), page_text(i, true));
  });
}

#define FILE_COUNTS ->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_ApplyPatchAddingFiles) FILE_COUNTS;
BENCHMARK(BM_GitApplyAddingFiles) FILE_COUNTS;
BENCHMARK(BM_ApplyPatchChangingFiles) FILE_COUNTS;
BENCHMARK(BM_GitApplyChangingFiles) FILE_COUNTS;
BENCHMARK(BM_UndoChangedFiles) FILE_COUNTS;
BENCHMARK(BM_GitApplyReverseChangedFiles) FILE_COUNTS;

}  // namespace

BENCHMARK_MAIN();
