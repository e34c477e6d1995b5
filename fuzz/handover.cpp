// fuzz-deps: vornix_shell
// Hand-over bytes from a later start: decoding never fails hard, and what decodes re-encodes the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/single_instance.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (auto h = vornix::shell::decode_handover(in)) {
    if (vornix::shell::encode_handover(*h) != in) std::abort();
  }
  return 0;
}
