#include "links/doctext/tidy_text.hpp"

#include <cstring>

#include "base/utf8.hpp"

namespace vornix::links {

std::string tidy_document_text(std::string_view text) {
  std::string out(text);
  tidy_document_text_in_place(out);
  return out;
}

void tidy_document_text_in_place(std::string& text) {
  // Lines are written back over the text: what is written never passes what was read, but for a
  // line feed after a last line that had none.
  std::size_t written = 0;
  bool last_blank = false;
  bool final_line_feed = false;
  std::size_t pos = 0;
  const std::size_t size = text.size();
  while (pos < size) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string::npos ? size : nl;
    // A carriage return before the line feed is white space, so trimming takes it with the rest.
    const std::string_view line = utf8::trim_end(std::string_view(text).substr(pos, end - pos));
    pos = nl == std::string::npos ? size : nl + 1;
    const bool blank = line.empty();
    if (blank && last_blank) continue;
    last_blank = blank;
    std::memmove(text.data() + written, line.data(), line.size());
    written += line.size();
    if (written < pos) text[written++] = '\n';
    else final_line_feed = true;
  }
  text.resize(written);
  if (final_line_feed) text.push_back('\n');
  const std::size_t first = text.find_first_not_of('\n');
  if (first == std::string::npos) {
    text = "\n";
    return;
  }
  text.erase(text.find_last_not_of('\n') + 1);
  text.erase(0, first);
  text.push_back('\n');
}

}  // namespace vornix::links
