// The XML tokenizer reading a document in chunks must give the events and faults of the same
// document read whole. Asked for long text in pieces, it must give the same events but for the
// text, and the same text in all (text that turns out not to be valid UTF-8 may give pieces before
// its fault). The first byte chooses the window and the size of the chunks.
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

// `text`: when given, the text events go there, joined, instead of into the trace.
std::string trace(XmlPull& xml, std::string* text = nullptr) {
  std::string out;
  for (;;) {
    const auto ev = xml.next();
    if (!ev) return out + "!" + ev.error().text + (ev.error().decoding ? "d" : "");
    if (*ev == XmlEvent::eof) return out;
    if (text && *ev == XmlEvent::text) {
      *text += xml.text();
      continue;
    }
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

XmlPull::Reader chunks_of(std::string_view doc, std::size_t chunk, std::size_t& at) {
  return [doc, chunk, &at](char* out, std::size_t n) {
    const std::size_t take = std::min({n, chunk, doc.size() - at});
    std::memcpy(out, doc.data() + at, take);
    at += take;
    return take;
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t window = 1 + data[0] % 16, chunk = 1 + data[0] / 16;
  const std::string_view doc(reinterpret_cast<const char*>(data) + 1, size - 1);
  XmlPull whole(doc);
  std::size_t at = 0;
  XmlPull chunked(chunks_of(doc, chunk, at), window);
  if (trace(whole) != trace(chunked)) std::abort();

  XmlPull whole_again(doc);
  std::string want_text, got_text;
  const std::string want = trace(whole_again, &want_text);
  std::size_t from = 0;
  XmlPull pieces(chunks_of(doc, chunk, from), window);
  pieces.text_in_pieces();
  if (trace(pieces, &got_text) != want) std::abort();
  const bool bad_text = want.find("!invalid UTF-8 in text") != std::string::npos;
  if (bad_text ? !got_text.starts_with(want_text) : got_text != want_text) std::abort();
  return 0;
}
