// fuzz-deps: vornix_deploy
// The upload archive: whatever names (long ones included) and contents go in, libarchive reads
// the same names and sizes back, in order.
#include <archive.h>
#include <archive_entry.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "deploy/pack_dist.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Entries separated by NUL bytes: "name\x01contents" for a file, a name alone for a folder.
  std::string_view in(reinterpret_cast<const char*>(data), size);
  struct Item {
    std::string name, contents;
    bool folder;
  };
  std::vector<Item> entries;
  vornix::deploy::TarGzWriter tar;
  while (!in.empty() && entries.size() < 64) {
    auto end = in.find('\0');
    std::string_view item = in.substr(0, end);
    in = end == std::string_view::npos ? std::string_view() : in.substr(end + 1);
    auto split = item.find('\x01');
    std::string name(item.substr(0, split));
    // Packing gives no file a name ending in "/": tar reads such an entry as a folder.
    if (name.empty() || (split != std::string_view::npos && name.back() == '/')) continue;
    if (split == std::string_view::npos) {
      tar.add_directory(name);
      entries.push_back({name, "", true});
    } else {
      std::string contents(item.substr(split + 1));
      tar.add_file(name, contents);
      entries.push_back({name, contents, false});
    }
  }
  std::string archive = tar.finish();

  struct archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  CHECK(archive_read_open_memory(a, archive.data(), archive.size()) == ARCHIVE_OK);
  std::size_t i = 0;
  struct archive_entry* e;
  int rc;
  while ((rc = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
    CHECK(i < entries.size());
    const auto& [name, contents, folder] = entries[i++];
    const char* read_name = archive_entry_pathname(e);
    CHECK(read_name && name == read_name);
    CHECK((archive_entry_filetype(e) == AE_IFDIR) == folder);
    if (!folder) {
      CHECK(archive_entry_size(e) == static_cast<la_int64_t>(contents.size()));
      std::string back(contents.size(), '\0');
      CHECK(contents.empty() || archive_read_data(a, back.data(), back.size()) == static_cast<la_ssize_t>(back.size()));
      CHECK(back == contents);
    }
  }
  CHECK(rc == ARCHIVE_EOF && i == entries.size());
  archive_read_free(a);
  return 0;
}
