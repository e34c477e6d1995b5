// The XML reader over nesting depth × namespace declarations: 1 MiB of blocks that each nest
// `depth` elements, every one declaring `declarations` namespaces (one of them rebinding the prefix
// the next levels use), with an element of the main namespace at every level. Every element's
// namespace is resolved, as the office readers do. The cost per byte should stay flat across both
// axes: resolving a prefix must not walk the declarations in scope, and a declaration must not
// throw the reader's answers away.
//
// And the document walk over tables nested in cells: 4 MiB of text in the innermost cell of
// `depth` nested tables. Its cost per byte should stay flat too: the text moves out through every
// cell around it without being copied or folded again at each.
// bench-deps: vornix_links_readers
#include <benchmark/benchmark.h>

#include <string>

#include "links/doctext/xml_pull.hpp"
#include "links/doctext/xml_text.hpp"

using vornix::links::XmlEvent;
using vornix::links::XmlNamespace;
using vornix::links::XmlPull;

namespace {

constexpr std::size_t kDocBytes = std::size_t{1} << 20;
constexpr XmlNamespace kMain{"urn:main"};

std::string nested_blocks(std::size_t depth, std::size_t declarations) {
  std::string doc = "<m:doc xmlns:m=\"urn:main\">";
  while (doc.size() < kDocBytes) {
    for (std::size_t level = 0; level < depth; ++level) {
      doc += "<q:e";
      for (std::size_t i = 0; i < declarations; ++i)
        doc += i == 0 ? " xmlns:q=\"urn:q" + std::to_string(level) + "\""
                      : " xmlns:p" + std::to_string(i) + "=\"urn:p\"";
      doc += "><m:c>x</m:c>";
    }
    for (std::size_t level = 0; level < depth; ++level) doc += "</q:e>";
  }
  return doc + "</m:doc>";
}

void BM_XmlNesting(benchmark::State& state) {
  const auto depth = static_cast<std::size_t>(state.range(0));
  const auto declarations = static_cast<std::size_t>(state.range(1));
  const std::string doc = nested_blocks(depth, declarations);
  for (auto _ : state) {
    XmlPull xml(doc);
    std::size_t main = 0, resolved = 0;
    for (;;) {
      const auto ev = xml.next();
      if (!ev) {
        state.SkipWithError(ev.error().text.c_str());
        return;
      }
      if (*ev == XmlEvent::eof) break;
      if (*ev != XmlEvent::start && *ev != XmlEvent::empty) continue;
      resolved += xml.element_namespace().size();
      main += xml.in(kMain);
    }
    benchmark::DoNotOptimize(main);
    benchmark::DoNotOptimize(resolved);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}

void BM_XmlToTextNestedCells(benchmark::State& state) {
  const auto depth = static_cast<std::size_t>(state.range(0));
  std::string doc = "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
  for (std::size_t i = 0; i < depth; ++i) doc += "<w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p>";
  doc += "<w:p><w:r><w:t>";
  while (doc.size() < 4 * kDocBytes) doc += "word  word\t";
  doc += "</w:t></w:r></w:p>";
  for (std::size_t i = 0; i < depth; ++i) doc += "</w:tc></w:tr></w:tbl>";
  doc += "</w:body></w:document>";
  for (auto _ : state) {
    std::string out;
    if (auto r = vornix::links::xml_to_text(doc, vornix::links::WORD_TAGS, out); !r) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}

}  // namespace

// Depth up to near the reader's bound (4,096 levels); 0, 1 or 8 declarations per element.
BENCHMARK(BM_XmlNesting)
    ->ArgsProduct({{16, 256, 4000}, {0, 1, 8}})
    ->ArgNames({"depth", "declarations"})
    ->Unit(benchmark::kMillisecond);
// Tables nested up to near the reader's bound (three elements a level).
BENCHMARK(BM_XmlToTextNestedCells)
    ->Arg(1)
    ->Arg(16)
    ->Arg(256)
    ->Arg(1300)
    ->ArgName("depth")
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
