// Number format codes: any text gives one of the three kinds, never a crash.
// fuzz-deps: vornix_links_readers
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "links/sheets/number_format.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view code(reinterpret_cast<const char*>(data), size);
  const auto kind = vornix::links::format_code_kind(code);
  if (kind != vornix::links::NumberKind::plain && kind != vornix::links::NumberKind::date_time &&
      kind != vornix::links::NumberKind::duration) {
    std::abort();
  }
  if (size >= 4)
    (void)vornix::links::builtin_number_kind(static_cast<std::uint32_t>(data[0]) << 24 | data[1] << 16 | data[2] << 8 |
                                             data[3]);
  return 0;
}
