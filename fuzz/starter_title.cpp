// Fuzzes the forms of an activity title (it comes from the platform) and the marker filling.
// fuzz-deps: vornix_workspace
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/json_quote.hpp"
#include "base/utf8.hpp"
#include "workspace/starter.hpp"

using namespace vornix::workspace;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string title = starter_title(text);
  if (title.empty() || title.front() == ' ' || title.back() == ' ' || title.find("  ") != std::string::npos)
    __builtin_trap();
  if (vornix::utf8::is_valid(text) && !vornix::utf8::is_valid(title)) __builtin_trap();
  (void)vornix::json_quote(text);
  (void)fill_title_markers(text, text);
  return 0;
}
