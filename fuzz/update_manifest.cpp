// fuzz-deps: vornix_update
// latest.json comes from the update server: the reader must hold its rules for any input.
#include <strings.h>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/update_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto r = vornix::update::read_update_manifest(text);
  // URL schemes are case-insensitive: "Https:" is https too.
  if (r && (r->url.size() < 6 || strncasecmp(r->url.c_str(), "https:", 6) != 0)) __builtin_trap();
  // Two versions from the input: precedence must be antisymmetric.
  auto cut = text.find('\n');
  if (cut != std::string_view::npos) {
    auto a = vornix::update::parse_semver(text.substr(0, cut));
    auto b = vornix::update::parse_semver(text.substr(cut + 1));
    if (a && b) {
      auto ab = vornix::update::semver_order(*a, *b), ba = vornix::update::semver_order(*b, *a);
      if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) __builtin_trap();
    }
  }
  return 0;
}
