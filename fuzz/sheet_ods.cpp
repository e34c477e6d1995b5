// OpenDocument spreadsheets: the input is content.xml.
// fuzz-deps: vornix_links_readers
#include <cstdint>
#include <map>
#include <string>

#include "links/sheets/readers.hpp"
#include "sheet_fuzz.hpp"

// The whole input, NUL bytes included, becomes the only part; passing false leaves UTF-8
// unchecked, so only a failure without a message aborts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::map<std::string, std::string> parts{{"content.xml", std::string(reinterpret_cast<const char*>(data), size)}};
  vornix::test::read_every_sheet(vornix::links::open_ods(vornix::links::ZipParts::from_parts(std::move(parts))), false);
  return 0;
}
