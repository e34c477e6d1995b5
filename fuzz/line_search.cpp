// fuzz-deps: vornix_agent
// The search of one file's lines: whatever it looks for first, the lines it finds, their numbers
// and their shown text are those of testing every line of the decoded text with the expression.
#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "agent/tools/file_text.hpp"
#include "agent/tools/line_search.hpp"
#include "base/utf8.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vornix;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto cut = input.find('\0');
  if (cut == std::string_view::npos || cut > 200) return 0;
  const std::string_view pattern = input.substr(0, cut), bytes = input.substr(cut + 1);
  const agent::tools::LineSearch search(pattern);
  if (!search.ok()) return 0;
  RE2::Options options;
  options.set_log_errors(false);
  const RE2 line_re(pattern, options);
  CHECK(line_re.ok());
  const std::string text = utf8::decode_lossy(bytes);
  const auto lines = agent::tools::text_lines(text);
  std::size_t total = 0;
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!RE2::PartialMatch(lines[i], line_re)) continue;
    ++total;
    expected.push_back(std::to_string(i + 1) + ": " + std::string(utf8::first_chars(lines[i], 240)));
  }
  const std::size_t keep = bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]) % 5;
  const agent::tools::LineSearch copy(search);
  for (const auto* s : {&search, &copy}) {
    const auto all = s->search(bytes, 1000000);
    CHECK(all.total == total);
    CHECK(all.shown == expected);
    const auto some = s->search(bytes, keep);
    CHECK(some.total == total);
    CHECK(some.shown.size() == std::min(keep, total));
    for (std::size_t i = 0; i < some.shown.size(); ++i) CHECK(some.shown[i] == expected[i]);
  }
  return 0;
}
