// The XML text walker on arbitrary bytes under each format's table: it never crashes, what it
// appends is valid text, and it never shortens what was there.
// fuzz-deps: vornix_links_readers
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "links/doctext/xml_text.hpp"

using namespace vornix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const links::XmlTags* tables[] = {&links::WORD_TAGS, &links::ODF_TAGS, &links::PPTX_TAGS, &links::HWPX_TAGS};
  const auto& tags = *tables[data[0] % 4];
  const std::string_view xml(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string out = "kept";
  const auto r = links::xml_to_text(xml, tags, out);
  if (!out.starts_with("kept")) std::abort();
  if (!utf8::is_valid(out)) std::abort();
  if (!r && r.error().empty()) std::abort();
  return 0;
}
