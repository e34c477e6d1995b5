// HWP files from memory: any bytes give text or a message, never a crash, and the text is valid
// UTF-8.
// fuzz-deps: vornix_links_readers
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.hpp"
#include "links/doctext/hwp_text.hpp"

using namespace vornix;

// libgsf drops a few bytes of a directory entry when it gives up on a damaged compound file (its
// own error path, under a GLib critical); that is the library's, not the reader's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libglib-2.0.so\nleak:libgsf-1.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto r = links::read_hwp_text_from_memory(bytes);
  if (r && !utf8::is_valid(*r)) std::abort();
  if (!r && r.error().empty()) std::abort();
  return 0;
}
