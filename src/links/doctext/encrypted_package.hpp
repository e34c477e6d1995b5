#pragma once
// Password-protected Office Open XML files (docx, xlsx, xlsb, pptx): the package is encrypted into
// an "EncryptedPackage" stream beside its "EncryptionInfo", in an OLE compound file where a zip
// archive would be.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "links/doctext/file_head.hpp"
#include "links/doctext/part_names.hpp"

namespace vornix::links {

// Whether the root storage of a compound file holds both streams (names compare without case).
// `Api` gives libgsf's num_children(dir) and name_by_index(dir, i), as for ole_child.
template <class Api, class Infile>
bool holds_encrypted_package(const Api& api, Infile* root) {
  bool info = false, package = false;
  const int count = root ? api.num_children(root) : 0;
  for (int i = 0; i < count; ++i) {
    const char* name = api.name_by_index(root, i);
    if (!name) continue;
    info = info || same_part_name(name, "EncryptionInfo");
    package = package || same_part_name(name, "EncryptedPackage");
  }
  return info && package;
}

// Whether the file, or the bytes, are such an encrypted package. Files of any other kind say no
// after reading their first bytes.
bool is_encrypted_package(const std::filesystem::path& path);
bool is_encrypted_package_in_memory(std::string_view bytes);

}  // namespace vornix::links
