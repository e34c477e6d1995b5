// Text decoding of arbitrary bytes: the text is always valid UTF-8, valid UTF-8 input comes out
// unchanged, and the encoding is one of the three names.
// fuzz-deps: vornix_links_readers
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.hpp"
#include "links/doctext/decode_text.hpp"

using namespace vornix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto d = links::decode_text_bytes(bytes);
  if (!utf8::is_valid(d.text)) std::abort();
  if (d.encoding && *d.encoding != "CP949" && *d.encoding != "UTF-16") std::abort();
  if (!bytes.starts_with("\xEF\xBB\xBF") && !bytes.starts_with("\xFF\xFE") && !bytes.starts_with("\xFE\xFF") &&
      utf8::is_valid(bytes) && (d.text != bytes || d.encoding)) {
    std::abort();
  }
  if (!utf8::is_valid(links::decode_cp949(bytes))) std::abort();
  return 0;
}
