// The XML tokenizer reading a document in chunks must give the events and faults of the same
// document read whole, and so must one that gives long text in pieces once the pieces are joined.
// The first byte chooses the window and the size of the chunks.
// fuzz-deps: vornix_links_readers
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "links/doctext/xml_pull.hpp"

using namespace vornix::links;

namespace {

// `join_text`: text events in a row are traced as one.
std::string trace(XmlPull& xml, bool join_text = false) {
  std::string out;
  bool after_text = false;
  for (;;) {
    const auto ev = xml.next();
    if (!ev) return out + "!" + ev.error().text + (ev.error().decoding ? "d" : "");
    if (*ev == XmlEvent::eof) return out;
    if (join_text && after_text && *ev == XmlEvent::text) {
      out.pop_back();  // the line feed of the text before
      out += xml.text();
      out += '\n';
      continue;
    }
    after_text = *ev == XmlEvent::text;
    out += static_cast<char>('0' + static_cast<int>(*ev));
    if (*ev == XmlEvent::start || *ev == XmlEvent::empty) {
      out += xml.name();
      xml.each_attribute([&](std::string_view k, std::string_view v) {
        out += ' ';
        out += k;
        out += '=';
        out += v;
      });
    } else if (*ev == XmlEvent::end) {
      out += xml.name();
    } else {
      out += xml.text();
    }
    out += '\n';
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t window = 1 + data[0] % 16, chunk = 1 + data[0] / 16;
  const std::string_view doc(reinterpret_cast<const char*>(data) + 1, size - 1);
  XmlPull whole(doc);
  const std::string want = trace(whole);
  for (const bool pieces : {false, true}) {
    std::size_t at = 0;
    XmlPull chunked(
        [&](char* out, std::size_t n) {
          const std::size_t take = std::min({n, chunk, doc.size() - at});
          std::memcpy(out, doc.data() + at, take);
          at += take;
          return take;
        },
        window);
    if (pieces) chunked.text_in_pieces();
    if (trace(chunked, pieces) != want) std::abort();
  }
  return 0;
}
