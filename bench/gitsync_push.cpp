// bench-deps: vornix_gitsync vornix_test_support
// Sharing a folder with the team: finish_order_job against the git program (add, commit, push
// with the cookie as an extra header), each into fresh bare repositories on the same loopback
// http-backend. 1,000 files of 8 KiB in 20 folders: the first share, then 100 files changed.
// Run with the default flags the two interleave, 5 repetitions each, medians reported.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>

#include "gitsync/push.hpp"
#include "local-platform/git_http_backend.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace vornix;
constexpr int kFiles = 1000;
constexpr std::size_t kFileSize = 8 * 1024;
const std::string kCookie = "sid=bench";

struct World {
  test::TempDir tmp;
  test::TestHttpServer server;
  test::GitHttpBackend backend{server, tmp / "server"};
  int next = 0;
  std::mt19937_64 rng{42};

  std::string file(int i) { return "dir" + std::to_string(i % 20) + "/file" + std::to_string(i) + ".bin"; }
  void write(const std::filesystem::path& dir, int i) {
    std::string bytes(kFileSize, '\0');
    for (auto& c : bytes) c = static_cast<char>(rng());
    std::filesystem::create_directories((dir / file(i)).parent_path());
    std::ofstream(dir / file(i), std::ios::binary) << bytes;
  }
  // A fresh team repository and a folder holding the 1,000 files.
  std::pair<std::filesystem::path, std::string> fresh() {
    std::string name = "team" + std::to_string(next++);
    backend.add_repo(name, {.required_cookie = kCookie});
    auto dir = tmp / ("ws" + name);
    for (int i = 0; i < kFiles; ++i) write(dir, i);
    return {dir, backend.url(name)};
  }
  void change_100(const std::filesystem::path& dir) {
    for (int i = 0; i < 100; ++i) write(dir, i * 10);
  }
};

World& world() {
  static World w;
  return w;
}

gitsync::FinishOrderInput job_for(const std::filesystem::path& dir, const std::string& url) {
  gitsync::FinishOrderInput in;
  in.job.dir = dir.string();
  in.job.remote_url = url;
  in.job.extra_headers = {"Cookie: " + kCookie};
  in.message = "m";
  return in;
}

bool cli_share(const std::filesystem::path& dir) {
  return test::git_cli({"add", "-A"}, dir).code == 0 && test::git_cli({"commit", "-q", "-m", "m"}, dir).code == 0 &&
         test::git_cli({"-c", "http.extraHeader=Cookie: " + kCookie, "push", "-q", "origin", "main"}, dir).code == 0;
}

template <class F>
double seconds(F f) {
  auto start = std::chrono::steady_clock::now();
  if (!f()) throw std::runtime_error("share failed");
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_FinishOrderJob(benchmark::State& state, bool update) {
  for (auto _ : state) {
    auto [dir, url] = world().fresh();
    auto in = job_for(dir, url);
    if (update) {
      if (!gitsync::finish_order_job(in)) state.SkipWithError("first share failed");
      world().change_100(dir);
    }
    state.SetIterationTime(seconds([&] { return gitsync::finish_order_job(in).has_value(); }));
  }
}

void BM_GitCli(benchmark::State& state, bool update) {
  for (auto _ : state) {
    auto [dir, url] = world().fresh();
    test::git_cli({"init", "-q", "-b", "main"}, dir);
    test::git_cli({"remote", "add", "origin", url}, dir);
    if (update) {
      if (!cli_share(dir)) state.SkipWithError("first share failed");
      world().change_100(dir);
    }
    state.SetIterationTime(seconds([&] { return cli_share(dir); }));
  }
}

}  // namespace

int main(int argc, char** argv) {
  auto home = test::isolate_git_config();
  gitsync::ensure_libgit2();
  for (int level :
       {GIT_CONFIG_LEVEL_SYSTEM, GIT_CONFIG_LEVEL_XDG, GIT_CONFIG_LEVEL_GLOBAL, GIT_CONFIG_LEVEL_PROGRAMDATA})
    git_libgit2_opts(GIT_OPT_SET_SEARCH_PATH, level, home.c_str());
  ::signal(SIGPIPE, SIG_IGN);
  // The two sides alternate rather than one running all its repetitions first.
  std::vector<char*> all(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  all.insert(all.begin() + 1, {interleave.data(), aggregates.data()});
  int n = static_cast<int>(all.size());
  benchmark::Initialize(&n, all.data());
  // scripts/bench-smoke only checks that the benchmark runs: one repetition is enough there.
  const int repetitions = std::getenv("VORNIX_BENCH_SMOKE") ? 1 : 5;
  for (bool update : {false, true}) {
    std::string run = update ? "/update" : "/first";
    for (auto* b : {benchmark::RegisterBenchmark(("BM_FinishOrderJob" + run).c_str(), BM_FinishOrderJob, update),
                    benchmark::RegisterBenchmark(("BM_GitCli" + run).c_str(), BM_GitCli, update)})
      b->UseManualTime()->Iterations(1)->Repetitions(repetitions)->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
