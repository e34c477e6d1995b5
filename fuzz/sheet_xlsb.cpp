// Excel binary workbook records: the input's first byte chooses the part (workbook, styles, shared
// strings or sheet) that the rest of the input replaces in a small valid package.
// fuzz-deps: vornix_links_readers
#include <cstdint>
#include <map>
#include <string>

#include "links/sheets/readers.hpp"
#include "sheet_fuzz.hpp"

namespace {

// Writes the type and the data length as base-128 numbers, low seven bits first, with the high bit
// set on every byte but the last: 0x269 becomes E9 04. The do-while still writes one byte for
// zero, which the empty 0x26A record needs for its length.
std::string rec(std::uint32_t type, const std::string& data) {
  std::string out;
  for (std::uint32_t v : {type, static_cast<std::uint32_t>(data.size())}) {
    do {
      const unsigned char b = v & 0x7F;
      v >>= 7;
      out += static_cast<char>(v ? (b | 0x80) : b);
    } while (v);
  }
  return out + data;
}
// Puts a four-byte character count before two bytes per character, so "S" becomes 01 00 00 00 53
// 00. Only the low count byte is filled, which limits the text to 255 characters.
std::string wide(const std::string& ascii) {
  std::string out{static_cast<char>(ascii.size()), 0, 0, 0};
  // Braces give a two-character string; parentheses would ask for c copies of NUL.
  for (char c : ascii) out += std::string{c, 0};
  return out;
}
std::string u32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  // Explicit lengths keep the NUL bytes at which a plain literal would end. The value 0xa4 ties
  // the [h]:mm record to the second 0x2F record, so both must change together.
  std::map<std::string, std::string> parts{
      {"_rels/.rels", "<Relationships><Relationship Id=\"r\" Type=\"" + rel +
                          "officeDocument\" Target=\"xl/workbook.bin\"/></Relationships>"},
      {"xl/_rels/workbook.bin.rels",
       "<Relationships><Relationship Id=\"rId1\" Type=\"" + rel + "worksheet\" Target=\"s.bin\"/>"
       "<Relationship Id=\"rId2\" Type=\"" + rel + "styles\" Target=\"styles.bin\"/>"
       "<Relationship Id=\"rId3\" Type=\"" + rel + "sharedStrings\" Target=\"sst.bin\"/></Relationships>"},
      {"xl/workbook.bin", rec(0x99, u32(1)) + rec(0x9C, u32(0) + u32(1) + wide("rId1") + wide("S"))},
      {"xl/styles.bin", rec(0x2C, std::string("\xa4\0", 2) + wide("[h]:mm")) + rec(0x269, u32(2)) +
                            rec(0x2F, std::string(2, '\0') + std::string("\x0e\0", 2)) +
                            rec(0x2F, std::string(2, '\0') + std::string("\xa4\0", 2)) + rec(0x26A, "")},
      {"xl/sst.bin", rec(0x13, std::string(1, '\0') + wide("shared"))},
      {"xl/s.bin", rec(0, u32(0)) + rec(7, u32(0) + u32(0) + u32(0)) + rec(5, u32(1) + u32(1) + std::string(8, '\0'))},
  };
  // Empty input keeps the sample package whole, while a single byte replaces the chosen part with
  // an empty one.
  if (size > 0) {
    static const char* const kTargets[] = {"xl/workbook.bin", "xl/styles.bin", "xl/sst.bin", "xl/s.bin"};
    parts[kTargets[data[0] % 4]] = std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
  }
  vornix::test::read_every_sheet(vornix::links::open_xlsb(vornix::links::ZipParts::from_parts(std::move(parts))), true);
  return 0;
}
