/*
 * Looks up page assets in a table and inflates them into memory, and turns a request path into the
 * name used for that lookup. The path is cut, decoded and checked in that order, so the checks see
 * the same text as the lookup.
 */
#include "shell/assets.hpp"

#include <zlib.h>

#include "base/ascii.hpp"

namespace vornix::shell {

const AssetEntry* AssetTable::find(std::string_view path) const {
  for (std::size_t i = 0; i < count; ++i)
    if (path == entries[i].path) return &entries[i];
  return nullptr;
}

std::optional<std::string> AssetTable::load(std::string_view path) const {
  const AssetEntry* e = find(path);
  if (!e) return std::nullopt;
  std::string out(e->size, '\0');
  // Goes in as the room available and comes back as the bytes written; a result shorter than the
  // recorded size is refused as well.
  uLongf out_len = e->size;
  if (e->size == 0) return out;
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &out_len, blob + e->offset, e->compressed) != Z_OK ||
      out_len != e->size)
    return std::nullopt;
  return out;
}

std::optional<std::string> asset_path_from_uri_path(std::string_view p) {
  // Cut before decoding, so an encoded "%3F" stays part of the name.
  if (auto cut = p.find_first_of("?#"); cut != std::string_view::npos) p = p.substr(0, cut);
  std::string out;
  for (std::size_t i = 0; i < p.size(); ++i) {
    // "%41b" becomes "Ab"; an escape that is incomplete or not hexadecimal, such as "%4" at the
    // end or "%zz", is kept literally.
    if (p[i] == '%' && i + 2 < p.size()) {
      int hi = hex_digit_value(p[i + 1]), lo = hex_digit_value(p[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(p[i]);
  }
  // Leading slashes go after decoding, so that "%2F" cannot make an absolute name either.
  out.erase(0, out.find_first_not_of('/') == std::string::npos ? out.size() : out.find_first_not_of('/'));
  if (out.empty()) return std::string("index.html");
  // Segments are checked after decoding so that "%2e%2e" cannot climb either.
  std::size_t start = 0;
  while (start <= out.size()) {
    std::size_t end = out.find('/', start);
    if (end == std::string::npos) end = out.size();
    std::string_view seg(out.data() + start, end - start);
    // "a/%2e%2e/b" has become "a/../b" by now and is refused at its second segment. Empty segments
    // pass.
    if (seg == ".." || seg == "." || seg.find('\0') != std::string_view::npos ||
        seg.find('\\') != std::string_view::npos)
      return std::nullopt;
    start = end + 1;
  }
  if (out.back() == '/') out += "index.html";
  return out;
}

}  // namespace vornix::shell
