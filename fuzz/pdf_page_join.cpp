// The PDF helper's output as the reader takes it, in two pieces cut where the first byte says:
// whatever the bytes, the pieces give what the whole gives, and the joined text is valid UTF-8
// within the kept bound.
// fuzz-deps: vornix_links_readers
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.hpp"
#include "links/doctext/pdf_page_join.hpp"

using namespace vornix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t at = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
  links::PdfPageJoin whole, two;
  const bool whole_fed = whole.feed(bytes);
  two.feed(bytes.substr(0, at));
  const bool two_fed = two.feed(bytes.substr(at));
  if (whole_fed != two_fed) std::abort();
  if (!whole_fed) return 0;
  if (whole.text() != two.text() || whole.pages() != two.pages() || whole.any_text() != two.any_text() ||
      whole.ended() != two.ended() || whole.open_failed() != two.open_failed() ||
      whole.open_failure() != two.open_failure() || whole.missing_font_data() != two.missing_font_data())
    std::abort();
  if (!utf8::is_valid(whole.text()) || whole.text().size() > links::kKeptTextBytes) std::abort();
  return 0;
}
