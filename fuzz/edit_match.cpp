// fuzz-deps: vornix_agent
// The edit tool's tolerant search: matches are sorted, disjoint, inside the text and on
// character boundaries, whatever the stage that found them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/tools/edit_file.hpp"
#include "base/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vornix;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto cut = input.find('\0');
  if (cut == std::string_view::npos) return 0;
  // The tool only ever sees decoded text.
  const std::string text = utf8::decode_lossy(input.substr(cut + 1));
  const std::string needle = utf8::decode_lossy(input.substr(0, cut));
  auto matches = agent::tools::find_edit_matches(text, needle);
  auto boundary = [&](std::size_t at) {
    return at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
  };
  std::size_t last_end = 0;
  for (std::size_t i = 0; i < matches.size(); ++i) {
    auto [start, end] = matches[i];
    if (start > end || end > text.size()) std::abort();
    if (i > 0 && start < last_end) std::abort();
    if (!boundary(start) || !boundary(end)) std::abort();
    last_end = end;
  }
  (void)agent::tools::strip_line_number_prefixes(needle);
  return 0;
}
