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

// Line ends in text and CDATA read as XML reads them: CR LF and a lone CR are LF; a character
// reference to CR stays a CR. Attribute values get their literal white space made spaces. Read
// whole and in small chunks alike.
TEST(XmlPull, LineEndsNormalised) {
  const std::string doc = "<a>ABC_x000D_\r\nDEF\rG&#13;\r\nH<![CDATA[x\r\ny\rz]]>\r</a>";
  const std::string want = "<a>[ABC_x000D_\nDEF\nG]&#13;[\nH]{x\ny\nz}[\n]</a>eof";
  XmlPull whole(doc);
  EXPECT_EQ(trace(whole), want);
  EXPECT_EQ(trace_in_chunks(doc, 3, 1), want);
  EXPECT_EQ(xml_unescape("a\r\nb\tc&#13;&#10;d\ne"), "a b c\r\nd e");
}

// Elements and attributes by the namespace their prefix is bound to: declarations scope over the
// element that makes them (an empty one included) and its content, and end with it.
TEST(XmlPull, NamespacesByBinding) {
  constexpr XmlNamespace kMain{"urn:main", "urn:main-strict"}, kRel{"urn:rel"};
  const std::string doc =
      "<m:book xmlns:m=\"urn:main\" xmlns:r=\"urn:rel\"><sheet r:id=\"1\" m:id=\"no\"/>"
      "<x:sheet xmlns:x=\"urn:main\" xmlns=\"urn:other\" rel:id=\"2\" xmlns:rel=\"urn:rel\"><sheet/></x:sheet>"
      "<m:sheet xmlns:m=\"urn:ext\" r:id=\"3\"/><m:sheet/><s xmlns=\"urn:main-strict\"/><sheet xml:lang=\"ko\"/></m:book>";
  XmlPull xml(doc);
  std::string got;
  for (;;) {
    const auto ev = xml.next();
    ASSERT_TRUE(ev) << ev.error().text;
    if (*ev == XmlEvent::eof) break;
    if (*ev != XmlEvent::start && *ev != XmlEvent::empty && *ev != XmlEvent::end) continue;
    got += std::string(*ev == XmlEvent::end ? "/" : "") + std::string(xml.name()) + "=" +
           std::string(xml.element_namespace()) + (xml.is(kMain, "sheet") ? " main" : "") +
           (xml.in(kMain) ? " in" : "");
    if (*ev != XmlEvent::end) {
      got += " id:" + std::string(xml.attribute(kRel, "id").value_or("-")) + " lang:" +
             std::string(xml.attribute(XmlNamespace{"http://www.w3.org/XML/1998/namespace"}, "lang").value_or("-"));
    }
    got += "\n";
  }
  EXPECT_EQ(got,
            "m:book=urn:main in id:- lang:-\n"
            "sheet= id:1 lang:-\n"
            "x:sheet=urn:main main in id:2 lang:-\n"
            "sheet=urn:other id:- lang:-\n"
            "/x:sheet=urn:main main in\n"
            "m:sheet=urn:ext id:3 lang:-\n"
            "m:sheet=urn:main main in id:- lang:-\n"
            "s=urn:main-strict in id:- lang:-\n"
            "sheet= id:- lang:ko\n"
            "/m:book=urn:main in\n");
}

}  // namespace
}  // namespace vornix::links
