#pragma once
// File reads and writes that report the system's error text.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vornix::workspace {

// The file's bytes, or none when it cannot be read (missing, a folder, no access).
std::optional<std::string> read_file_bytes(const std::filesystem::path& file);

// Creates or truncates the file and writes the bytes.
Result<void> write_file_bytes(const std::filesystem::path& file, std::string_view bytes);

// Creates the folder and every missing parent.
Result<void> create_folders(const std::filesystem::path& dir);

}  // namespace vornix::workspace
