#pragma once
// Paths that the model names, kept inside the activity folder, and shown back to it relative to
// that folder.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vornix::agent::tools {

// The requested text (trimmed; empty means the folder) made absolute against the folder, its
// existing part canonical and the missing rest appended. Fails with "{path}: outside the activity
// folder" when that leaves the canonical folder, and with the system's text when the folder or
// the existing part cannot be made canonical.
Result<std::filesystem::path> resolve_in_activity(const std::filesystem::path& dir, std::string_view requested);

// The path relative to the canonical folder with "/" between components; "." for the folder
// itself; the whole path when it lies elsewhere. Never fails.
std::string relative_display_path(const std::filesystem::path& dir, const std::filesystem::path& path);

}  // namespace vornix::agent::tools
