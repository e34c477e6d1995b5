#pragma once
// The program's per-user folders, from the settings read at start-up, and the check that a
// folder lies in the workspace root. Nothing here creates a folder or keeps a result.
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "base/settings.hpp"

namespace vornix::platform {

inline constexpr const char* kNotActivityFolder = "작업 폴더가 아니에요";

// The program's identifier: the name of its data folder, single-instance socket and link handler.
inline constexpr const char* kAppIdentifier = "com.vornix.build";

// The user's home folder: HOME when it is an absolute path in valid UTF-8, else the user
// database's entry; none when neither gives one.
std::optional<std::filesystem::path> home_dir(const Settings& settings);

// The base folders of user data and configuration: $XDG_DATA_HOME / $XDG_CONFIG_HOME when it is
// an absolute path, else ~/.local/share / ~/.config; none without a home folder.
std::optional<std::filesystem::path> user_data_home(const Settings& settings);
std::optional<std::filesystem::path> user_config_home(const Settings& settings);

// VORNIX_DATA_DIR as given (when it is valid UTF-8), else the user data folder, else the
// temporary folder, + kAppIdentifier.
std::filesystem::path data_dir(const Settings& settings);

// VORNIX_WORKSPACE as given (when it is valid UTF-8), else the home folder, else the temporary
// folder, + "Vornix/workspace".
std::filesystem::path workspace_root(const Settings& settings);

// The system's temporary folder: $TMPDIR, else /tmp.
std::filesystem::path temp_dir(const Settings& settings);

// True when the path, with links resolved, is the workspace root `root` or lies below it. Any
// failure (missing path or root, no access) gives false.
bool dir_in_workspace(const std::filesystem::path& path, const std::filesystem::path& root);

// The caller's text as a path when it lies in the workspace root, else kNotActivityFolder.
Result<std::filesystem::path> checked_activity_dir(std::string_view dir, const std::filesystem::path& root);

}  // namespace vornix::platform
