#pragma once
// SipHash-1-3 with 64-bit output: one compression and three finalisation rounds. With the keys
// left at zero it gives the same numbers as the standard SipHasher13 over the same bytes, so
// stored hashes stay stable across runs and machines.
#include <cstdint>
#include <string_view>

namespace vornix {

std::uint64_t siphash13(std::string_view bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

}  // namespace vornix
