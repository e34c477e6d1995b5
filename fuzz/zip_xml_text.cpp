// Zip-based documents from memory, read as HWPX and as a Word package: any archive gives text or a
// message, never a crash, and the text is valid UTF-8.
// fuzz-deps: vornix_links_readers
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "base/utf8.hpp"
#include "links/doctext/zip_xml_text.hpp"

using namespace vornix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto select = [](std::string_view n) { return links::part_number(n, "Contents/section"); };
  const auto r = links::zip_xml_text_from_memory(bytes, select, "Slide", links::HWPX_TAGS);
  if (r && !utf8::is_valid(*r)) std::abort();
  if (!r && r.error().empty()) std::abort();
  // The same archive as a Word package: its main part named by its relationships.
  const links::PackageSelector word{"word/document.xml", [](std::string_view n, std::string_view main) {
                                      return n == main ? std::optional<std::uint32_t>(0) : std::nullopt;
                                    }};
  const auto w = links::zip_xml_text_from_memory(bytes, word, std::nullopt, links::WORD_TAGS);
  if (w && !utf8::is_valid(*w)) std::abort();
  if (!w && w.error().empty()) std::abort();
  return 0;
}
