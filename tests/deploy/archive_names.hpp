#pragma once
// The entry names of a gzip-compressed tar archive held in memory, in archive order.
#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <vector>

namespace vornix::test {

inline std::vector<std::string> archive_names(const std::string& gz) {
  std::vector<std::string> out;
  struct archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  archive_read_open_memory(a, gz.data(), gz.size());
  struct archive_entry* e;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) out.emplace_back(archive_entry_pathname(e));
  archive_read_free(a);
  return out;
}

}  // namespace vornix::test
