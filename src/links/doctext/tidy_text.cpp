#include "links/doctext/tidy_text.hpp"

#include "base/utf8.hpp"

namespace vornix::links {

std::string tidy_document_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool last_blank = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t nl = text.find('\n', pos);
    std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? text.size() : nl + 1;
    // A carriage return before the line feed is white space, so trimming takes it with the rest.
    line = utf8::trim_end(line);
    const bool blank = line.empty();
    if (blank && last_blank) continue;
    last_blank = blank;
    out.append(line);
    out.push_back('\n');
  }
  std::size_t first = out.find_first_not_of('\n');
  if (first == std::string::npos) return "\n";
  std::size_t last = out.find_last_not_of('\n');
  out.erase(last + 1);
  out.erase(0, first);
  out.push_back('\n');
  return out;
}

}  // namespace vornix::links
