// fuzz-deps: vornix_agent
// Assignment replies: any JSON gives the heading first and no trailing white space; anything
// else gives no section.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/conversation/system_prompt.hpp"
#include "base/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vornix;
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto section = agent::assignment_section(body);
  if (!section) return 0;
  if (!section->starts_with("# The assignment (what the teacher set; the app should serve it)")) std::abort();
  if (utf8::trim_end(*section).size() != section->size()) std::abort();
  if (!utf8::is_valid(*section)) std::abort();
  return 0;
}
