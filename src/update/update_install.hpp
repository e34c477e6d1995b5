#pragma once
// Installing an update package: a gzip-compressed tar of a whole install folder (the program
// "vornix" and the marker ".vornix-install" at its root). It is unpacked beside the install folder
// and the two folders are swapped in one step, so that a failure at any point leaves the install
// folder as it was. Only a folder that holds the marker is ever replaced: never a build tree or a
// shared bin folder. Error texts begin "update install: ".
#include <filesystem>
#include <span>

#include "base/result.hpp"

namespace vornix::update {

inline constexpr const char* kInstallMarker = ".vornix-install";
inline constexpr const char* kProgramName = "vornix";

// The folder the running program was started from (/proc/self/exe, read at the first call);
// empty when it cannot be read.
std::filesystem::path running_install_folder();

// Unpacks `package` into a staging folder beside `folder` and swaps it in. The old folder's
// contents are removed afterwards; nothing of the staging folder stays behind on failure.
Result<void> install_update_package(std::span<const unsigned char> package, const std::filesystem::path& folder);

}  // namespace vornix::update
