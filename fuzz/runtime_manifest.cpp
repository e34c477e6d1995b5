// fuzz-deps: vornix_runtimes
// The runtimes manifest comes from a file beside the program.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtimes/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = vornix::runtimes::parse_manifest(std::string_view(reinterpret_cast<const char*>(data), size));
  if (m && (m->id.empty() || m->id == "." || m->id == ".." || m->id.find('/') != std::string::npos)) __builtin_trap();
  return 0;
}
