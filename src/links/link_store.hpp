#pragma once
// The activity's linked files: ".vornix/links.json" in the activity folder, read whole and
// rewritten whole. Changes go through update_link_store, which serialises the writers of one
// store so that concurrent adds and removes all survive.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/own_folder.hpp"

namespace vornix::links {

// Thousands of links take a few hundred KiB; a file past this is no store the program wrote.
inline constexpr std::size_t kLinkStoreBytesMax = 8 * 1024 * 1024;

struct Link {
  std::string name;
  std::string path;
  std::uint64_t added_at = 0;  // Unix milliseconds; 0 when the stored record has none
  bool operator==(const Link&) const = default;
};

struct Store {
  std::vector<Link> files;  // in the order the links were added
  bool operator==(const Store&) const = default;
};

std::filesystem::path link_store_path(const std::filesystem::path& dir);

// The store read from its bytes; none for anything that is not a valid store (bad JSON or UTF-8,
// a wrong type, a missing or repeated key, trailing text).
std::optional<Store> parse_link_store(std::string_view bytes);
// The file's layout: two-space indentation, keys addedAt, name, path, no final line break.
std::string link_store_text(const Store& store);

// Never fails: an absent, unreadable or invalid file gives the empty store. In each of these, what
// is set aside in place of ".vornix" is noted in `log`.
Store load_link_store(const std::filesystem::path& dir, const FolderLog& log = {});
// Creates ".vornix" when needed and replaces the file through a temporary file and a rename.
// Errors are the system's text.
Result<void> save_link_store(const std::filesystem::path& dir, const std::vector<Link>& links,
                             const FolderLog& log = {});

// Load, change and save under the store's lock (one per store path in this process). A file that
// exists but cannot be read or parsed is first kept as "links.json.damaged-{unix ms}".
Result<void> update_link_store(const std::filesystem::path& dir, const std::function<void(Store&)>& change,
                               const FolderLog& log = {});

}  // namespace vornix::links
