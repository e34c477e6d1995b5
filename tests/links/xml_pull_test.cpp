#include "links/doctext/xml_pull.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace vornix::links {
namespace {

// Every event with its name, text and attributes, ending with the fault text or "eof".
std::string trace(XmlPull& xml) {
  std::string out;
  for (;;) {
    const auto ev = xml.next();
    if (!ev) return out + "fault " + ev.error().text + (ev.error().decoding ? " (decoding)" : "");
    switch (*ev) {
      case XmlEvent::eof: return out + "eof";
      case XmlEvent::start:
      case XmlEvent::empty:
        out += (*ev == XmlEvent::start ? "<" : "<empty ") + std::string(xml.name());
        xml.each_attribute([&](std::string_view k, std::string_view v) { out += " " + std::string(k) + "=" + std::string(v); });
        out += ">";
        break;
      case XmlEvent::end: out += "</" + std::string(xml.name()) + ">"; break;
      case XmlEvent::text: out += "[" + std::string(xml.text()) + "]"; break;
      case XmlEvent::cdata: out += "{" + std::string(xml.text()) + "}"; break;
      case XmlEvent::reference: out += "&" + std::string(xml.text()) + ";"; break;
    }
  }
}

// The document read `chunk` bytes at a time into a window of `window` bytes.
std::string trace_in_chunks(std::string_view doc, std::size_t window, std::size_t chunk) {
  std::size_t at = 0;
  XmlPull xml(
      [&](char* out, std::size_t n) {
        const std::size_t take = std::min({n, chunk, doc.size() - at});
        std::memcpy(out, doc.data() + at, take);
        at += take;
        return take;
      },
      window);
  return trace(xml);
}

// Read in chunks, every token can be cut at every byte: the events and faults (with their offsets)
// must be those of the whole document.
TEST(XmlPull, ChunksGiveTheEventsOfTheWholeDocument) {
  const std::string docs[] = {
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ws:sheet a=\"1\" b='x>y'><row r=\"1\"><c t=\"s\"><v>12</v></c>"
      "<c/></row>text &amp; more&#x41;<!-- a comment <row> --><![CDATA[<raw>]]><?pi x?></ws:sheet>",
      "\xEF\xBB\xBF<?xml version=\"1.0\"?><a>b</a>",
      "<!DOCTYPE a [<!ENTITY x \"]>\">]><a><b><c><d>deep</d></c></b></a>",
      "<a><b></a>",                    // mismatched end tag
      "<a>text</a></b>",               // end tag without a start
      "<a><b>unclosed",                // the document ends inside an element
      "<a attr=\"never closed></a>",   // a tag that never ends
      "<a>&amp</a>",                   // malformed reference
      "<a><!-- open comment</a>",
      "<a>\xC3</a>",                   // invalid UTF-8 in text
      "<a><![CDATA[\xFF]]></a>",       // invalid UTF-8 in CDATA
      "<?xml version=\"1.0\" encoding=\"latin1\"?><a/>",
      std::string("\xFF\xFE<\0a\0/\0>\0", 10),  // UTF-16 with a byte-order mark
      "",
  };
  for (const auto& doc : docs) {
    XmlPull whole(doc);
    const std::string want = trace(whole);
    for (const std::size_t window : {1, 2, 3, 5, 8, 13, 64}) {
      for (const std::size_t chunk : {std::size_t{1}, std::size_t{3}, doc.size() + 1}) {
        EXPECT_EQ(trace_in_chunks(doc, window, chunk), want) << doc << " window " << window << " chunk " << chunk;
      }
    }
  }
}

}  // namespace
}  // namespace vornix::links
