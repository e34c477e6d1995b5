// CSV text to the JSON rows file: the output is valid JSON, an array with one object per data row,
// each with one member per header key.
// fuzz-deps: vornix_links
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "links/doctext/decode_text.hpp"
#include "links/rows_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vornix::links;
  const std::string text = decode_text_bytes(std::string_view(reinterpret_cast<const char*>(data), size)).text;
  auto rows = parse_delimited(text, detect_delimiter(text));
  std::vector<std::string> header;
  if (!rows.empty()) {
    header = rows.front();
    rows.erase(rows.begin());
  }
  const std::string out = rows_to_json(type_text_columns(rows), header);
  auto parsed = nlohmann::json::parse(out, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array() || parsed.size() != rows.size()) std::abort();
  const std::size_t keys = json_keys(header).size();
  for (const auto& row : parsed)
    if (!row.is_object() || row.size() != keys) std::abort();
  return 0;
}
