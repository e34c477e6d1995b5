// fuzz-deps: vornix_pty
// Terminal output cut into reads at any points: every piece of text is valid UTF-8, and valid
// output comes out unchanged however it was cut.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "pty/utf8_chunk.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the read length.
  const std::size_t step = 1 + data[0] % 16;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string carry, all;
  for (std::size_t pos = 0; pos < bytes.size(); pos += step) {
    std::string text = vornix::pty::decode_utf8_chunk(carry, bytes.substr(pos, step));
    if (!vornix::utf8::is_valid(text)) std::abort();
    if (carry.size() > 3) std::abort();
    all += text;
  }
  if (vornix::utf8::is_valid(bytes) && all + carry != bytes) std::abort();
  return 0;
}
