// The page-to-text conversion on arbitrary bytes, decoded as fetch_url decodes a body: it never
// crashes, gives valid text whose lines are trimmed with at most one blank line in a row, and
// never grows a page by more than the line end it adds to the last line. Run it with -timeout to
// catch inputs that take the patterns long.
// fuzz-deps: vornix_agent
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/tools/html_to_text.hpp"
#include "base/utf8.hpp"

using namespace vornix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string page = utf8::decode_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string text = agent::tools::html_to_text(page);
  if (!utf8::is_valid(text)) std::abort();
  if (text.size() > page.size() + 1) std::abort();
  if (!text.empty() && !text.ends_with('\n')) std::abort();
  if (text.find("\n\n\n") != std::string::npos) std::abort();
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    if (utf8::trim(line) != line) std::abort();
    rest.remove_prefix(end + 1);
  }
  return 0;
}
