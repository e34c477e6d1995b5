/*
 * Words a read's refusal in megabytes rounded up: one byte over a 192 MB limit shows as 193, not
 * 192.
 */
#include "links/doctext/read_budget.hpp"

namespace vornix::links {

std::uint64_t megabytes_up(std::uint64_t bytes) { return (bytes >> 20) + ((bytes & ((1u << 20) - 1)) != 0); }

std::string ReadBudget::too_large_text() const {
  return "too large to read (" + std::to_string(megabytes_up(used_)) + " MB in memory; at most " +
         std::to_string(megabytes_up(limit_)) + " MB)";
}

}  // namespace vornix::links
