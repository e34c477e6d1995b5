/*
 * Folds part names to one spelling, so that lookups and comparisons ignore case and the kind of
 * slash. ZipIndex stores its entries under the key from part_name_key and folds each lookup the
 * same way.
 */
#include "links/doctext/part_names.hpp"

#include "base/ascii.hpp"

namespace vornix::links {

std::string part_name_path(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c == '\\') c = '/';
  if (out.starts_with('/')) out.erase(0, 1);
  return out;
}

std::string part_name_key(std::string_view name) { return ascii_lower(part_name_path(name)); }

bool same_part_name(std::string_view a, std::string_view b) { return part_name_key(a) == part_name_key(b); }

bool part_name_starts_with(std::string_view name, std::string_view prefix) {
  return std::string_view(part_name_key(name)).starts_with(part_name_key(prefix));
}

bool part_name_ends_with(std::string_view name, std::string_view suffix) {
  // Folded without dropping a leading "/": a suffix is not a whole name.
  const auto fold = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = c == '\\' ? '/' : ascii_lower(c);
    return out;
  };
  return std::string_view(fold(name)).ends_with(fold(suffix));
}

ZipIndex::ZipIndex(zip_t* archive) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    // Takes the name's bytes as stored, with no character set conversion.
    const char* name = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    // try_emplace leaves an existing key alone, which is what makes the first of several equal
    // names win.
    if (name) index_.try_emplace(part_name_key(name), static_cast<zip_uint64_t>(i));
  }
}

std::optional<zip_uint64_t> ZipIndex::find(std::string_view part) const {
  const auto it = index_.find(part_name_key(part));
  if (it == index_.end()) return std::nullopt;
  // The number is the entry's position in the archive that was indexed, and means nothing for
  // another one.
  return it->second;
}

}  // namespace vornix::links
