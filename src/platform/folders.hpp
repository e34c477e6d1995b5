#pragma once
// The program's per-user folders and the check that a folder lies in the workspace root.
// Nothing here creates a folder or keeps a result: every call reads the environment again.
#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace vornix::platform {

inline constexpr const char* kNotActivityFolder = "작업 폴더가 아니에요";

// VORNIX_DATA_DIR as given (when it is valid UTF-8), else $XDG_DATA_HOME or ~/.local/share,
// else the temporary folder, + "com.vornix.build".
std::filesystem::path data_dir();

// VORNIX_WORKSPACE as given (when it is valid UTF-8), else the home folder, else the temporary
// folder, + "Vornix/workspace".
std::filesystem::path workspace_root();

// The system's temporary folder: $TMPDIR, else /tmp.
std::filesystem::path temp_dir();

// True when the path, with links resolved, is the workspace root or lies below it. Any failure
// (missing path or root, no access) gives false.
bool dir_in_workspace(const std::filesystem::path& path);

// The same check against a given root (dir_in_workspace passes workspace_root()).
bool dir_in_root(const std::filesystem::path& path, const std::filesystem::path& root);

// The caller's text as a path when it lies in the workspace root, else kNotActivityFolder.
Result<std::filesystem::path> checked_activity_dir(std::string_view dir);

}  // namespace vornix::platform
