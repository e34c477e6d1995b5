#include "pty/utf8_chunk.hpp"

#include "base/utf8.hpp"

namespace vornix::pty {

std::string decode_utf8_chunk(std::string& carry, std::string_view bytes) {
  carry.append(bytes);
  std::size_t pos = 0;
  while (pos < carry.size()) {
    const auto step = utf8::decode_at(carry, pos);
    if (step.valid) {
      pos += step.length;
      continue;
    }
    // An ill-formed subpart that starts with a lead byte and runs to the end is a character
    // whose remaining bytes have not been read yet.
    const auto lead = static_cast<unsigned char>(carry[pos]);
    if (pos + step.length == carry.size() && lead >= 0xC2 && lead <= 0xF4) {
      std::string text = carry.substr(0, pos);
      carry.erase(0, pos);
      return text;
    }
    std::string text = utf8::decode_lossy(carry);
    carry.clear();
    return text;
  }
  std::string text = std::move(carry);
  carry.clear();
  return text;
}

}  // namespace vornix::pty
