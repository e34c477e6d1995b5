#pragma once
// The bundled runtime archive: found beside the program, unpacked once per manifest id into
// <data folder>/runtimes/<id>.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/settings.hpp"
#include "runtimes/manifest.hpp"

namespace vornix::runtimes {

struct UnpackedRuntimes {
  std::filesystem::path root;
  Manifest manifest;
  double unpack_seconds = 0;  // exactly 0 when an earlier unpack was reused
};

// Resource folders to look in, in order: $VORNIX_RESOURCES_DIR, <hint>/resources,
// <exe dir>/../Resources/resources, <exe dir>/resources, and in a developer's build <source dir>/resources.
std::vector<std::filesystem::path> resource_candidates(const std::optional<std::filesystem::path>& hint,
                                                       const Settings& settings);
// The first folder holding both "runtimes.tar.gz" and "runtimes.json" as regular files.
std::optional<std::filesystem::path> first_complete_candidate(const std::vector<std::filesystem::path>& candidates);

// Unpacks, or reuses the folder of an earlier unpack, in the settings' data folder. Every install
// removes the other folders in <data folder>/runtimes (older ids, temporary folders); a reusing
// call does too when it finds any and no other call is installing, so that an install killed
// during that clean-up leaves nothing for good.
Result<UnpackedRuntimes> unpack_bundled_runtimes(const std::optional<std::filesystem::path>& resource_hint,
                                                 const Settings& settings);
// The same with a given list of candidate folders, and with a chosen resources folder; both
// unpack into <data_dir>/runtimes.
Result<UnpackedRuntimes> unpack_from_candidates(const std::vector<std::filesystem::path>& candidates,
                                                const std::filesystem::path& data_dir);
Result<UnpackedRuntimes> unpack_runtimes_from(const std::filesystem::path& resources_dir,
                                              const std::filesystem::path& data_dir);

enum class EntryKind { file, directory, symlink, hardlink, other };

// Checks one archive entry against leaving the folder it is unpacked into: no absolute names,
// no "..", no links that point out. Gives the normalised relative name ("" for the folder itself)
// or why it is refused.
Result<std::string> check_entry(std::string_view name, EntryKind kind, std::string_view link_target);

// What an unpack may put on disk at most.
struct ExtractLimits {
  std::uint64_t max_bytes = UINT64_MAX;    // the files' sizes added up
  std::uint64_t max_entries = UINT64_MAX;  // entries of every kind
};

// Unpacks a gzip-compressed tar archive into an existing folder, as a stream. Every symbolic link
// is followed through the links beside it, as a path would be opened, and must stay inside the
// folder; a hard link must not pass through one. Errors: "open archive: …" or "unpack runtimes: …".
// A write the system refused gives its errno in `write_error` (ENOSPC: the disk is full), else 0.
Result<void> extract_tar_gz(const std::filesystem::path& archive, const std::filesystem::path& dest,
                            const ExtractLimits& limits = {}, int* write_error = nullptr);

}  // namespace vornix::runtimes
