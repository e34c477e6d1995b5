// fuzz-deps: vornix_runtimes
// Archive entry names and link targets: whatever is accepted must stay inside the folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtimes/archive.hpp"

namespace {

// Depth reached when walking `path` from `depth`; -1 once it leaves the folder.
int walk(std::string_view path, int depth) {
  std::size_t pos = 0;
  while (pos <= path.size() && depth >= 0) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(pos, end - pos);
    if (part == "..") {
      --depth;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    pos = end + 1;
  }
  return depth;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  using vornix::runtimes::EntryKind;
  auto kind = static_cast<EntryKind>(data[0] % 5);
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::size_t split = rest.find('\n');
  std::string_view name = rest.substr(0, split);
  std::string_view target = split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);
  auto rel = vornix::runtimes::check_entry(name, kind, target);
  if (!rel) return 0;
  if (rel->starts_with('/') || *rel == ".." || rel->starts_with("../") || rel->ends_with("/..") ||
      rel->find("/../") != std::string::npos) {
    __builtin_trap();
  }
  if (kind == EntryKind::symlink) {
    if (target.starts_with('/')) __builtin_trap();
    // Walk every step: the link's folder depth, then the target.
    std::size_t slash = rel->rfind('/');
    int depth = slash == std::string::npos ? 0 : walk(std::string_view(*rel).substr(0, slash), 0);
    std::size_t pos = 0;
    while (pos <= target.size()) {
      std::size_t end = target.find('/', pos);
      if (end == std::string_view::npos) end = target.size();
      depth = walk(target.substr(pos, end - pos), depth);
      if (depth < 0) __builtin_trap();
      pos = end + 1;
    }
  }
  return 0;
}
