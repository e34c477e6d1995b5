#pragma once
// Names of parts in a package (zip entries of office files) and of streams in an OLE compound
// file, looked up the way the formats define them rather than as one writer spells them: ASCII
// letters compare without case, and "\" separates folders as "/" does (some writers put it into
// zip entry names).
#include <zip.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vornix::links {

// The name folded for comparison: "\" made "/", a leading "/" dropped, ASCII letters lower case.
std::string part_name_key(std::string_view name);
bool same_part_name(std::string_view a, std::string_view b);
// The name with "\" made "/" and a leading "/" dropped, its case kept (for messages and selectors).
std::string part_name_path(std::string_view name);
// Whether `name` starts with `prefix` / ends with `suffix`, compared as part names.
bool part_name_starts_with(std::string_view name, std::string_view prefix);
bool part_name_ends_with(std::string_view name, std::string_view suffix);

// The entries of an open zip archive by folded name. The first of several entries that fold to
// one name wins (a package with both is damaged; the first is what the rest of it was written with).
class ZipIndex {
 public:
  explicit ZipIndex(zip_t* archive);
  std::optional<zip_uint64_t> find(std::string_view part) const;

 private:
  std::unordered_map<std::string, zip_uint64_t> index_;
};

// Stream names of a compound file compare without case too. `Api` gives libgsf's directory calls
// (the xls reader loads libgsf at run time, the hwp reader links it): num_children(dir),
// name_by_index(dir, i) and child_by_index(dir, i). The child named `name`, a new
// reference, or null.
template <class Api, class Infile>
auto ole_child(const Api& api, Infile* dir, std::string_view name) -> decltype(api.child_by_index(dir, 0)) {
  if (!dir) return nullptr;
  const int count = api.num_children(dir);
  for (int i = 0; i < count; ++i) {
    const char* child = api.name_by_index(dir, i);
    if (child && part_name_key(child) == part_name_key(name)) return api.child_by_index(dir, i);
  }
  return nullptr;
}

}  // namespace vornix::links
