#pragma once
// Reads of linked files that can neither hang nor fill memory: the file is opened without
// blocking, must be a regular file on its descriptor, and is read up to a byte limit from that
// same descriptor (a FIFO, a device or a file that keeps growing gives an answer at once).
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "links/doctext/file_head.hpp"

namespace vornix::links {

inline constexpr std::size_t kSniffBytes = 8192;

// The metadata of the path (links followed) when it describes a regular file.
std::optional<struct stat> regular_file_stat(const std::string& path);

// Reads until the end of the file or until `limit` bytes were read. Errors are the system's text.
Result<std::string> read_bounded(const std::string& path, std::size_t limit);

}  // namespace vornix::links
