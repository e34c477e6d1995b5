// search_files and list_files over a generated project of 20,000 files (about 80 MB of
// source-like text, with node_modules, .git, binary files and files over the size limit), warm
// cache, against ripgrep and find doing the same work:
//   rg --no-config --no-ignore --hidden --max-depth 12 --max-filesize 2000000 -g '!name/' ... PATTERN
//   find DIR -mindepth 1 -maxdepth 12 ( -type d ( -name name -o ... ) ) -prune -o -print
// with every folder the walker skips pruned. The anchors' output is read through a pipe (ripgrep
// stops at the first match when it writes to /dev/null). VORNIX_BENCH_TREE keeps the tree in a
// folder of your choice between runs.
// bench-deps: vornix_agent
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "agent/tools/list_search.hpp"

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

fs::path make_tree() {
  if (const char* kept = std::getenv("VORNIX_BENCH_TREE")) {
    fs::path dir = kept;
    if (fs::exists(dir / ".complete")) return dir;
  }
  fs::path dir;
  if (const char* kept = std::getenv("VORNIX_BENCH_TREE")) {
    dir = kept;
  } else {
    std::string tmpl = (fs::temp_directory_path() / "vornix-bench-search-XXXXXX").string();
    dir = mkdtemp(tmpl.data());
  }
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> size(1000, 7000);
  const char* const kExt[] = {".ts", ".tsx", ".py", ".js", ".css", ".md"};
  int files = 0;
  // Source: 15,000 files in folders six deep.
  for (int i = 0; i < 15000; ++i, ++files) {
    fs::path p = dir / "src";
    for (int d = 0, v = i; d < 4; ++d, v /= 7) p /= "m" + std::to_string(v % 7);
    write(p / ("file" + std::to_string(i) + kExt[i % std::size(kExt)]), source_text(rng, size(rng)));
  }
  // Dependencies and history that both tools skip.
  for (int i = 0; i < 3500; ++i, ++files)
    write(dir / "node_modules" / ("pkg" + std::to_string(i % 300)) / ("index" + std::to_string(i) + ".js"),
          source_text(rng, size(rng)));
  for (int i = 0; i < 1000; ++i, ++files)
    write(dir / ".git/objects" / std::to_string(i % 50) / std::to_string(i), source_text(rng, 2000));
  // Binary files (a NUL early) and files over the size limit.
  for (int i = 0; i < 490; ++i, ++files) write(dir / "assets" / ("img" + std::to_string(i) + ".png"), std::string("\x89PNG\0", 5) + source_text(rng, 3000));
  for (int i = 0; files < 20000; ++i, ++files) write(dir / "data" / ("big" + std::to_string(i) + ".log"), source_text(rng, 2'100'000));
  write(dir / ".complete", "");
  return dir;
}

const fs::path& tree() {
  static const fs::path dir = make_tree();
  return dir;
}

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs the command and reads its whole output; the number of bytes it wrote.
std::size_t run_reading(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return 0;
  char buf[65536];
  std::size_t total = 0, n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) total += n;
  ::pclose(pipe);
  return total;
}

void search(benchmark::State& state, std::string pattern) {
  for (auto _ : state) {
    auto out = vornix::agent::tools::search_files(tree(), pattern, ".", std::nullopt);
    benchmark::DoNotOptimize(out);
  }
}

void ripgrep(benchmark::State& state, std::string pattern) {
  std::string command = "rg --no-config --no-ignore --hidden --max-depth 12 --max-filesize 2000000";
  for (const char* name : kSkipped) command += " -g '!" + std::string(name) + "/'";
  command += " -e " + shell_quote(pattern) + " " + shell_quote(tree().string()) + " 2>/dev/null";
  for (auto _ : state) benchmark::DoNotOptimize(run_reading(command));
}

void list(benchmark::State& state) {
  for (auto _ : state) {
    auto out = vornix::agent::tools::list_files(tree(), ".");
    benchmark::DoNotOptimize(out);
  }
}

void find(benchmark::State& state) {
  std::string command = "find " + shell_quote(tree().string()) + " -mindepth 1 -maxdepth 12 \\( -type d \\(";
  bool first = true;
  for (const char* name : kSkipped) {
    command += std::string(first ? "" : " -o") + " -name " + shell_quote(name);
    first = false;
  }
  command += " \\) \\) -prune -o -print";
  for (auto _ : state) benchmark::DoNotOptimize(run_reading(command));
}

const char* const kPatterns[] = {"useState", "(?i)todo|fixme", "\\w+Error\\(", "zqxjv_no_such_word"};

int register_all() {
  for (const char* pattern : kPatterns) {
    benchmark::RegisterBenchmark((std::string("BM_SearchFiles/") + pattern).c_str(), search, std::string(pattern))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("BM_Ripgrep/") + pattern).c_str(), ripgrep, std::string(pattern))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("BM_ListFiles", list)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::RegisterBenchmark("BM_Find", find)->Unit(benchmark::kMillisecond)->UseRealTime();
  return 0;
}

const int registered = register_all();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Warm the cache once before timing.
  (void)vornix::agent::tools::search_files(tree(), "warm", ".", std::nullopt);
  run_reading("find " + shell_quote(tree().string()) + " -type f -exec cat {} + > /dev/null 2>&1");
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!std::getenv("VORNIX_BENCH_TREE")) fs::remove_all(tree());
  return 0;
}
