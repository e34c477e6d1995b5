// fuzz-deps: vornix_agent
// Undo manifests: an accepted manifest names its backups by decimal digits only and is written
// back to the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/conversation/undo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vornix::agent;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto files = parse_undo_manifest(text);
  (void)snapshot_age(text);
  if (!files) return 0;
  for (const auto& f : *files)
    if (f.backup.empty() || f.backup.find_first_not_of("0123456789") != std::string::npos) std::abort();
  auto again = parse_undo_manifest(undo_manifest_text(*files));
  if (!again || *again != *files) std::abort();
  return 0;
}
