// fuzz-deps: vornix_update
// Signature files and keys come from the update server; verification must never crash on them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto sig = vornix::update::parse_minisign_signature(text);
  auto key = vornix::update::parse_minisign_public_key(text);
  if (sig) {
    vornix::update::MinisignPublicKey k;
    k.key_id = sig->key_id;
    // A key made of zeros never verifies anything.
    if (vornix::update::verify_minisign(k, *sig, {data, size})) __builtin_trap();
  }
  if (key && sig) (void)vornix::update::check_key_id(*key, *sig);
  return 0;
}
