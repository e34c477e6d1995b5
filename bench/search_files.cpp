// search_files and list_files over generated projects of 5,000, 20,000 and 80,000 files (about 4 KB
// of source-like text per source file, with node_modules, .git, binary files and files over the size
// limit), warm cache, side by side with ripgrep and find doing the same work:
//   rg --no-config --no-ignore --hidden --max-depth 12 --max-filesize 2000000 -g '!name/' ... -e PATTERN DIR
//   find DIR -mindepth 1 -maxdepth 12 ( -type d ( -name name -o ... ) ) -prune -o -print
// with every folder the walker skips pruned. Each iteration runs ours and the anchor one after the
// other (taking turns at going first), so both see the same load. The reported time is ours (wall);
// the counters give both sides' wall and CPU (user + system, all threads, the anchor as a child
// process) per call and their ratios, and the number of matching lines each side found. The
// anchors' output is read through a pipe (ripgrep stops at the first match when it writes to
// /dev/null). VORNIX_BENCH_TREE keeps the trees in a folder of your choice between runs.
// bench-deps: vornix_agent
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "agent/tools/list_search.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace {

const char* const kSkipped[] = {".venv", "venv", "node_modules", ".git", "__pycache__",
                                ".cache", ".next", "dist", "build", ".vornix"};

std::string source_text(std::mt19937& rng, std::size_t bytes) {
  static const char* const kLines[] = {
      "import { useState, useEffect } from 'react';",
      "export function ScoreBoard({ scores }: { scores: number[] }) {",
      "  const [open, setOpen] = useState(false);",
      "  // TODO: keep the order when the list changes",
      "  if (!response.ok) throw new NetworkError(`status ${response.status}`);",
      "  return <ul>{scores.map((s) => <li key={s}>{s}</li>)}</ul>;",
      "def load_rows(path):",
      "    with open(path, encoding='utf-8') as f:",
      "        return [line.split(',') for line in f]  # fixme: quoted commas",
      "    raise ValueError('empty file')",
      "}",
      "",
      "  const total = items.reduce((sum, item) => sum + item.price * item.count, 0);",
      "  /* 학생 이름과 점수를 표로 보여 줍니다 */",
  };
  std::string out;
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kLines) - 1);
  while (out.size() < bytes) {
    out += kLines[pick(rng)];
    out += '\n';
  }
  return out;
}

void write(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// A project of `files` files: 75 % source in folders six deep, the rest dependencies and history
// that both tools skip, binary files (a NUL early) and one file over the size limit per 2,000.
fs::path make_tree(int files) {
  fs::path dir;
  if (const char* kept = std::getenv("VORNIX_BENCH_TREE")) {
    dir = fs::path(kept) / std::to_string(files);
    if (fs::exists(dir / ".complete")) return dir;
    fs::create_directories(dir);
  } else {
    std::string tmpl = (fs::temp_directory_path() / "vornix-bench-search-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
  }
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> size(1000, 7000);
  const char* const kExt[] = {".ts", ".tsx", ".py", ".js", ".css", ".md"};
  const int source = files * 3 / 4, deps = files * 7 / 40, git = files / 20, binary = files * 49 / 2000;
  int made = 0;
  for (int i = 0; i < source; ++i, ++made) {
    fs::path p = dir / "src";
    for (int d = 0, v = i; d < 4; ++d, v /= 7) p /= "m" + std::to_string(v % 7);
    write(p / ("file" + std::to_string(i) + kExt[i % std::size(kExt)]), source_text(rng, size(rng)));
  }
  for (int i = 0; i < deps; ++i, ++made)
    write(dir / "node_modules" / ("pkg" + std::to_string(i % 300)) / ("index" + std::to_string(i) + ".js"),
          source_text(rng, size(rng)));
  for (int i = 0; i < git; ++i, ++made)
    write(dir / ".git/objects" / std::to_string(i % 50) / std::to_string(i), source_text(rng, 2000));
  for (int i = 0; i < binary; ++i, ++made)
    write(dir / "assets" / ("img" + std::to_string(i) + ".png"), std::string("\x89PNG\0", 5) + source_text(rng, 3000));
  for (int i = 0; made < files; ++i, ++made)
    write(dir / "data" / ("big" + std::to_string(i) + ".log"), source_text(rng, 2'100'000));
  write(dir / ".complete", "");
  return dir;
}

// Runs the program (no shell) and reads its whole output; the number of bytes and lines it wrote.
struct Output {
  std::size_t bytes = 0, lines = 0;
};

Output run_reading(const std::vector<std::string>& argv) {
  Output out;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return out;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int err = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (err == 0) {
    char buf[65536];
    char last = '\n';
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
      out.bytes += static_cast<std::size_t>(n);
      for (ssize_t i = 0; i < n; ++i) out.lines += buf[i] == '\n';
      last = buf[n - 1];
    }
    if (last != '\n') ++out.lines;
    int status;
    ::waitpid(pid, &status, 0);
  }
  ::close(fds[0]);
  return out;
}

std::vector<std::string> ripgrep_argv(const fs::path& dir, const std::string& pattern) {
  std::vector<std::string> argv = {"rg", "--no-config", "--no-ignore", "--hidden", "--max-depth", "12",
                                   "--max-filesize", "2000000"};
  for (const char* name : kSkipped) {
    argv.push_back("-g");
    argv.push_back("!" + std::string(name) + "/");
  }
  argv.insert(argv.end(), {"-e", pattern, dir.string()});
  return argv;
}

std::vector<std::string> find_argv(const fs::path& dir) {
  std::vector<std::string> argv = {"find", dir.string(), "-mindepth", "1", "-maxdepth", "12", "(", "-type", "d", "("};
  bool first = true;
  for (const char* name : kSkipped) {
    if (!first) argv.push_back("-o");
    argv.insert(argv.end(), {"-name", name});
    first = false;
  }
  argv.insert(argv.end(), {")", ")", "-prune", "-o", "-print"});
  return argv;
}

std::map<int, fs::path> made;

const fs::path& tree(int files) {
  auto it = made.find(files);
  if (it != made.end()) return it->second;
  const fs::path& dir = made.emplace(files, make_tree(files)).first->second;
  // Warm the cache once before timing.
  std::vector<std::string> cat = {"sh", "-c", "find \"$0\" -type f -exec cat {} + >/dev/null 2>&1", dir.string()};
  run_reading(cat);
  (void)vornix::agent::tools::search_files(dir, "warm", ".", std::nullopt);
  return dir;
}

void remove_trees() {
  if (std::getenv("VORNIX_BENCH_TREE")) return;
  for (const auto& [files, dir] : made) fs::remove_all(dir);
}

// Wall and CPU seconds of one call, the CPU of this process's threads and of children it waited for.
struct Cost {
  double wall = 0, cpu = 0;
};

double cpu_now() {
  double s = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    ::getrusage(who, &u);
    s += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  return s;
}

template <typename F>
Cost measure(F&& f) {
  const double cpu0 = cpu_now();
  const auto t0 = std::chrono::steady_clock::now();
  f();
  const auto t1 = std::chrono::steady_clock::now();
  return {std::chrono::duration<double>(t1 - t0).count(), cpu_now() - cpu0};
}

// The number of matching lines in a search_files answer.
std::size_t hit_count(const std::string& text) {
  if (text == "No matches.") return 0;
  const auto at = text.rfind("\n(");
  if (at != std::string::npos && text.find(" matches in all; showing ", at) != std::string::npos)
    return std::stoul(text.substr(at + 2));
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

void report(benchmark::State& state, const Cost& ours, const Cost& anchor, double our_items, double anchor_items) {
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_wall_ms"] = ours.wall * 1e3 / n;
  state.counters["ours_cpu_ms"] = ours.cpu * 1e3 / n;
  state.counters["anchor_wall_ms"] = anchor.wall * 1e3 / n;
  state.counters["anchor_cpu_ms"] = anchor.cpu * 1e3 / n;
  state.counters["wall_ratio"] = anchor.wall > 0 ? ours.wall / anchor.wall : 0;
  state.counters["cpu_ratio"] = anchor.cpu > 0 ? ours.cpu / anchor.cpu : 0;
  state.counters["ours_found"] = our_items;
  state.counters["anchor_found"] = anchor_items;
}

// Runs ours and the anchor once per iteration, taking turns at going first, and reports both.
template <typename Ours, typename Anchor>
void side_by_side(benchmark::State& state, Ours&& ours_call, Anchor&& anchor_call) {
  Cost ours, anchor;
  double our_items = 0, anchor_items = 0;
  bool ours_first = true;
  for (auto _ : state) {
    auto run_ours = [&] {
      Cost c = measure([&] { our_items = static_cast<double>(ours_call()); });
      ours.wall += c.wall;
      ours.cpu += c.cpu;
      state.SetIterationTime(c.wall);
    };
    auto run_anchor = [&] {
      Cost c = measure([&] { anchor_items = static_cast<double>(anchor_call()); });
      anchor.wall += c.wall;
      anchor.cpu += c.cpu;
    };
    if (ours_first) {
      run_ours();
      run_anchor();
    } else {
      run_anchor();
      run_ours();
    }
    ours_first = !ours_first;
  }
  report(state, ours, anchor, our_items, anchor_items);
}

// Found: matching lines on both sides.
void search_vs_ripgrep(benchmark::State& state, int files, std::string pattern) {
  const fs::path& dir = tree(files);
  const auto argv = ripgrep_argv(dir, pattern);
  side_by_side(
      state,
      [&] {
        auto out = vornix::agent::tools::search_files(dir, pattern, ".", std::nullopt);
        return out ? hit_count(*out) : 0;
      },
      [&] { return run_reading(argv).lines; });
}

// Found: lines on both sides (ours stops listing at 500 and counts the rest on its last line).
void list_vs_find(benchmark::State& state, int files) {
  const fs::path& dir = tree(files);
  const auto argv = find_argv(dir);
  side_by_side(
      state,
      [&] {
        auto out = vornix::agent::tools::list_files(dir, ".");
        return out ? static_cast<std::size_t>(std::count(out->begin(), out->end(), '\n')) + 1 : 0;
      },
      [&] { return run_reading(argv).lines; });
}

const char* const kPatterns[] = {"useState", "(?i)todo|fixme", "\\w+Error\\(", "zqxjv_no_such_word"};
const int kSizes[] = {5000, 20000, 80000};

int register_all() {
  // A smoke run takes the smallest project only, once.
  const bool smoke = std::getenv("VORNIX_BENCH_SMOKE") != nullptr;
  for (int files : kSizes) {
    if (smoke && files != kSizes[0]) continue;
    std::vector<benchmark::internal::Benchmark*> made;
    for (const char* pattern : kPatterns)
      made.push_back(benchmark::RegisterBenchmark(
          ("BM_SearchVsRipgrep/" + std::to_string(files) + "/" + pattern).c_str(), search_vs_ripgrep, files,
          std::string(pattern)));
    made.push_back(
        benchmark::RegisterBenchmark(("BM_ListVsFind/" + std::to_string(files)).c_str(), list_vs_find, files));
    for (auto* b : made) {
      b->Unit(benchmark::kMillisecond)->UseManualTime();
      if (smoke) {
        b->Iterations(1);
      } else {
        b->MinTime(2.0);
      }
    }
  }
  return 0;
}

const int registered = register_all();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  remove_trees();
  return 0;
}
