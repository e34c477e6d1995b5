#include "shell/file_drops.hpp"

#include <glib.h>

#include "base/json_quote.hpp"
#include "base/utf8.hpp"

namespace vornix::shell {

std::vector<std::string> dropped_paths(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const std::string& uri : uris) {
    if (!uri.starts_with("file:")) continue;
    char* host = nullptr;
    char* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    // A file on another host is no path here.
    if (path && (!host || std::string_view(host) == "localhost")) paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return paths;
}

std::string drag_drop_payload(std::string_view type, const std::vector<std::string>& paths) {
  std::string out = "{\"type\":" + json_quote(type) + ",\"paths\":[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i) out += ',';
    // A name that is not UTF-8 still reaches the page, as text with replacement characters.
    out += json_quote(utf8::decode_lossy(paths[i]));
  }
  return out + "]}";
}

}  // namespace vornix::shell
