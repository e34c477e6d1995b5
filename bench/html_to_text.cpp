// html_to_text on 2 MiB of hostile HTML (100,000 "<script" openers that never close, which a
// backtracking engine would rescan from every opener) against 2 MiB of ordinary HTML. The time
// per byte of the two should stay within a small factor (the patterns run on RE2: linear time).
// bench-deps: vornix_agent
#include <benchmark/benchmark.h>

#include <string>

#include "agent/tools/html_to_text.hpp"

using vornix::agent::tools::html_to_text;

namespace {

constexpr std::size_t kPageBytes = std::size_t{2} << 20;

std::string unclosed_openers() {
  // 100,000 openers, each with a little text, filled up to 2 MiB.
  std::string page;
  page.reserve(kPageBytes);
  for (int i = 0; i < 100'000; ++i) page += "<script a=" + std::to_string(i % 10) + ">x ";
  while (page.size() < kPageBytes) page += "<script ";
  page.resize(kPageBytes);
  return page;
}

std::string ordinary_page() {
  std::string page = "<!DOCTYPE html><html><head><title>Page</title><style>body{margin:0}</style></head><body>\n";
  int n = 0;
  while (page.size() < kPageBytes - 512) {
    page += "<div class=\"card\"><h2>Section " + std::to_string(n) +
            "</h2>\n<p>Some text with <a href=\"/x\">a link</a>"
            " &amp; an entity, and <b>bold</b> words.</p>\n<ul><li>one</li><li>two</li></ul>\n"
            "<script>window.x = " +
            std::to_string(n) + ";</script></div>\n";
    ++n;
  }
  page += "</body></html>";
  page.resize(kPageBytes, ' ');
  return page;
}

void run(benchmark::State& state, const std::string& page) {
  for (auto _ : state) {
    auto text = html_to_text(page);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
}

void BM_HtmlToTextUnclosedOpeners(benchmark::State& state) {
  static const std::string page = unclosed_openers();
  run(state, page);
}
void BM_HtmlToTextOrdinaryPage(benchmark::State& state) {
  static const std::string page = ordinary_page();
  run(state, page);
}

}  // namespace

BENCHMARK(BM_HtmlToTextUnclosedOpeners)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HtmlToTextOrdinaryPage)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
