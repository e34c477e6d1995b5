#pragma once
// The starter app that is written into new activity folders: a fixed table of files, made at
// build time from the repository's starter/ folder.
#include <cstddef>
#include <span>
#include <string_view>

namespace vornix::workspace {

struct StarterFile {
  std::string_view path;      // relative, "/" separators
  std::string_view contents;  // UTF-8 text, title markers not yet filled in
};

std::span<const StarterFile> starter_templates();

// The contents' total size in bytes.
std::size_t starter_templates_bytes();

// The row with that path, or null.
const StarterFile* find_starter_template(std::string_view path);

}  // namespace vornix::workspace
