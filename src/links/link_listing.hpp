#pragma once
// The links as the page lists them, as the model is told about them, and looked up by the name
// the model writes.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "links/link_store.hpp"

namespace vornix::links {

// {"files": [{exists, kind, modified, name, path, size}, ...]} as JSON text. Never fails. Here and
// below, `log` takes the note about anything set aside in place of ".vornix".
std::string list_links(const std::filesystem::path& dir, const FolderLog& log = {});

struct FoundLink {
  Link link;
  std::filesystem::path path;
};

// By exact name, then folded name, then a unique folded stem. Errors are texts for the model.
Result<FoundLink> find_linked_file(const std::filesystem::path& dir, std::string_view name,
                                   const FolderLog& log = {});

// What linked_files answers without a name. Never fails.
std::string linked_files_listing(const std::filesystem::path& dir, const FolderLog& log = {});

}  // namespace vornix::links
