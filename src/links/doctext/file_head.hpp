#pragma once
// A file's first bytes, read one way for every reader that looks at what a file is: opened without
// blocking and only when it is a regular file, so a FIFO or a device answers at once.
#include <cstddef>
#include <filesystem>
#include <string>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace vornix::links {

// The file open for reading when it is a regular file. Errors are the system's text.
Result<UniqueFd> open_regular_file(const std::string& path);

// At most `limit` bytes from the file's start (fewer when it is shorter).
Result<std::string> read_head(const std::string& path, std::size_t limit);

// The same for a look at a file's kind: none when it cannot be read.
std::string file_head(const std::filesystem::path& path, std::size_t limit);

// Whether `head`, the first bytes of a file, start with the compound file signature.
inline bool starts_as_compound_file(std::string_view head) {
  return head.starts_with(std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
}

// Whether `head` starts as a zip archive does (a local file header).
inline bool starts_as_zip(std::string_view head) { return head.starts_with("PK\x03\x04"); }

}  // namespace vornix::links
