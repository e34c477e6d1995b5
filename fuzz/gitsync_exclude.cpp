// fuzz-deps: vornix_gitsync
// The exclude file's merge: old text kept whole, the marker on a line of its own, and a second
// merge finds the marker and changes nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "gitsync/team_repo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view old(reinterpret_cast<const char*>(data), size);
  auto merged = vornix::gitsync::merged_exclude(old);
  if (!merged) {
    if (old.find("# vornix") == std::string_view::npos) std::abort();
    return 0;
  }
  if (!merged->starts_with(old)) std::abort();
  auto marker = merged->find("# vornix\n", old.size());
  if (marker == std::string::npos || (marker != 0 && (*merged)[marker - 1] != '\n')) std::abort();
  if (!merged->ends_with(vornix::gitsync::ignore_block_text())) std::abort();
  if (vornix::gitsync::merged_exclude(*merged)) std::abort();
  return 0;
}
