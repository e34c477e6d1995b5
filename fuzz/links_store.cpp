// The link store file: whatever reads as a store is written back in the fixed layout, and that text
// reads as the same store and is written the same way again.
// fuzz-deps: vornix_links
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "links/link_store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vornix::links;
  auto store = parse_link_store(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!store) return 0;
  const std::string text = link_store_text(*store);
  auto again = parse_link_store(text);
  if (!again || *again != *store || link_store_text(*again) != text) std::abort();
  return 0;
}
