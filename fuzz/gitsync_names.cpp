// fuzz-deps: vornix_gitsync
// Backup names read as times, and the export's path check: a path it passes never leaves the
// export folder nor names a ".git".
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "gitsync/backup_commands.hpp"

namespace {

// Takes decimal digits after at most one leading plus, and they must fill the whole text: "+12"
// gives 12, while "++12", "12a", an empty text or a value past 64 bits gives 0.
std::uint64_t reference_at_ms(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+' || s.front() == '-') return 0;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (vornix::gitsync::backup_at_ms(text) != reference_at_ms(text)) std::abort();

  if (vornix::gitsync::export_path_ok(text)) {
    if (text.front() == '/' || text.find('\0') != std::string_view::npos) std::abort();
    int depth = 0;
    std::size_t pos = 0;
    while (pos <= text.size()) {
      std::size_t end = text.find('/', pos);
      if (end == std::string_view::npos) end = text.size();
      std::string_view part = text.substr(pos, end - pos);
      if (part == ".git") std::abort();
      // The depth is tested after each segment because a later name can hide an escape:
      // "a/../../b" runs 1, 0, -1 and aborts there, though "b" would bring it back to 0.
      depth += part == ".." ? -1 : (part.empty() || part == "." ? 0 : 1);
      if (depth < 0) std::abort();
      // After the last segment this passes text.size() and ends the loop.
      pos = end + 1;
    }
  }
  return 0;
}
