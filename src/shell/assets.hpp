#pragma once
// Page assets carried inside the binary, zlib-compressed, served from memory.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vornix::shell {

struct AssetEntry {
  const char* path;  // relative, '/'-separated, no leading slash ("index.html", "assets/a.woff2")
  const char* mime;
  std::size_t offset;      // into the table's blob
  std::size_t compressed;  // bytes in the blob
  std::size_t size;        // bytes after inflating
};

struct AssetTable {
  const AssetEntry* entries = nullptr;
  std::size_t count = 0;
  const unsigned char* blob = nullptr;

  const AssetEntry* find(std::string_view path) const;
  // The inflated bytes; none for an unknown path or a damaged entry.
  std::optional<std::string> load(std::string_view path) const;
};

// The request path of a URI of our scheme reduced to an asset path: no leading '/', no query or
// fragment, percent-decoded; "" and "/" mean "index.html". None for paths that climb ("..").
std::optional<std::string> asset_path_from_uri_path(std::string_view uri_path);

}  // namespace vornix::shell
