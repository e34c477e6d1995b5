#pragma once
// The change stamp of a served folder: a hash over the paths, sizes and modification times of its
// first 5,000 entries (hidden, dependency and build folders left out). The live-reload script only
// compares stamps, so any change among those entries changes it.
#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace vornix::dev {

inline constexpr std::size_t kStampEntries = 5'000;

// Walks the tree depth-first in listing order (the root first, links not followed). Blocking.
std::uint64_t preview_stamp(const std::filesystem::path& root);

}  // namespace vornix::dev
