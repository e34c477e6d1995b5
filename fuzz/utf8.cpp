// Lossy UTF-8 decoding and character cuts on arbitrary bytes: the output must always be valid
// UTF-8, and cuts must keep whole characters.
// fuzz-deps: vornix_base
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.hpp"

using namespace vornix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t n = data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::string text = utf8::decode_lossy(bytes);
  if (!utf8::is_valid(text)) std::abort();
  if (utf8::char_count(text) != utf8::char_count(bytes)) std::abort();
  if (utf8::is_valid(bytes) != (text == bytes)) std::abort();
  if (utf8::decode_lossy(text) != text) std::abort();

  const std::size_t total = utf8::char_count(text);
  const std::size_t want = n < total ? n : total;
  const auto first = utf8::first_chars(text, n);
  const auto last = utf8::last_chars(text, n);
  if (!utf8::is_valid(first) || !utf8::is_valid(last)) std::abort();
  if (utf8::char_count(first) != want || utf8::char_count(last) != want) std::abort();
  if (text.substr(0, first.size()) != first || text.substr(text.size() - last.size()) != last) std::abort();
  // What first_chars leaves is valid text as well.
  if (!utf8::is_valid(std::string_view(text).substr(first.size()))) std::abort();

  const auto trimmed = utf8::trim(text);
  if (!utf8::is_valid(trimmed)) std::abort();
  // Cuts on raw bytes never run past the input, and fall where the replacements do.
  const auto raw_first = utf8::first_chars(bytes, n);
  const auto raw_last = utf8::last_chars(bytes, n);
  if (utf8::decode_lossy(raw_first) != first || utf8::decode_lossy(raw_last) != last) std::abort();
  (void)utf8::trim(bytes);
  return 0;
}
