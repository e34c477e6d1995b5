// fuzz-deps: vornix_agent
// Patch envelopes: parsing never fails but with a text, and placing the hunks of every update
// section on a file (the input after its first NUL) keeps the line count arithmetic right.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "agent/tools/apply_patch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vornix::agent::tools;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto cut = input.find('\0');
  std::string_view patch = input.substr(0, cut);
  std::string_view file = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  auto ops = parse_patch(patch);
  if (!ops) {
    if (ops.error().empty()) std::abort();
    return 0;
  }
  if (ops->empty()) std::abort();
  for (const auto& op : *ops) {
    if (op.kind != PatchOp::Kind::update) continue;
    auto updated = apply_hunks(op.path, file, op.hunks);
    if (!updated) continue;
    std::size_t added = 0, removed = 0;
    for (const auto& hunk : op.hunks)
      for (const auto& line : hunk.lines) {
        added += line.kind == HunkLine::Kind::added;
        removed += line.kind == HunkLine::Kind::removed;
      }
    const auto before = split_file_lines(file).lines.size();
    const auto after = split_file_lines(*updated).lines.size();
    // "\r" pieces and a missing final break may merge lines, never make more than the hunks add.
    if (after > before + added) std::abort();
  }
  return 0;
}
