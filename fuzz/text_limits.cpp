// Fuzzes the engine's character budget on arbitrary bytes: it never fails, keeps texts within the
// budget unchanged, cuts a longer one into whole characters at both ends with the right count in
// between, and cuts ill-formed bytes where their replacements would fall.
// fuzz-deps: vornix_agent
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "agent/shared/text_limits.hpp"
#include "base/utf8.hpp"

using namespace vornix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t max = data[0] % 32;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::string out = agent::truncate_chars(bytes, max);
  const std::size_t count = utf8::char_count(bytes);
  if (count <= max) {
    if (out != bytes) std::abort();
    return 0;
  }
  const std::size_t half = max / 2;
  const std::string_view head = utf8::first_chars(bytes, half), tail = utf8::last_chars(bytes, half);
  if (utf8::char_count(head) != half || utf8::char_count(tail) != half) std::abort();
  if (head.size() + tail.size() > bytes.size()) std::abort();
  const std::string marker =
      "\n\xE2\x80\xA6 (" + std::to_string(count - 2 * half) + " characters omitted) \xE2\x80\xA6\n";
  if (out != std::string(head) + marker + std::string(tail)) std::abort();
  // Cutting the bytes and then decoding gives what cutting the decoded text gives.
  if (utf8::decode_lossy(out) != agent::truncate_chars(utf8::decode_lossy(bytes), max)) std::abort();
  return 0;
}
