#pragma once
// File writes that report the system's error text.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vornix::workspace {

// Creates or truncates the file and writes the bytes.
Result<void> write_file_bytes(const std::filesystem::path& file, std::string_view bytes);

// Creates the folder and every missing parent.
Result<void> create_folders(const std::filesystem::path& dir);

}  // namespace vornix::workspace
