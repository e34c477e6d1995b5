#pragma once
// Document text kept on disk in the activity folder (.vornix/link-text/{key}.txt), so that paging
// through a long document extracts it once per version of the file.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/own_folder.hpp"

namespace vornix::links {

// The entry's key: SipHash-1-3 over the path, the file's length and its last-write time.
std::uint64_t document_cache_key(std::string_view path, std::uint64_t length, std::uint64_t windows_file_time);
// Last-write time as 100-nanosecond intervals since 1601-01-01 UTC.
std::uint64_t windows_file_time(const struct timespec& mtime);
// The entry file of a key: dir/.vornix/link-text/{16 hex digits}.txt
std::filesystem::path document_cache_entry(const std::filesystem::path& dir, std::uint64_t key);

// The document's text, from its entry when one is kept, else extracted and kept. What is set aside
// in place of the cache's folders on the way is noted in `log`.
Result<std::string> cached_document_text(const std::filesystem::path& dir, const std::filesystem::path& path,
                                         const FolderLog& log = {});

}  // namespace vornix::links
