#include "links/doctext/xml_pull.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "links/doctext/read_stop.hpp"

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
        xml.each_attribute(
            [&](std::string_view k, std::string_view v) { out += " " + std::string(k) + "=" + std::string(v); });
        out += ">";
        break;
      case XmlEvent::end: out += "</" + std::string(xml.name()) + ">"; break;
      case XmlEvent::text: out += "[" + std::string(xml.text()) + "]"; break;
      case XmlEvent::cdata: out += "{" + std::string(xml.text()) + "}"; break;
      case XmlEvent::reference: out += "&" + std::string(xml.text()) + ";"; break;
    }
  }
}

// The document given `chunk` bytes at a time; `at` counts what was given.
XmlPull::Reader chunks_of(std::string_view doc, std::size_t chunk, std::size_t& at) {
  return [doc, chunk, &at](char* out, std::size_t n) {
    const std::size_t take = std::min({n, chunk, doc.size() - at});
    std::memcpy(out, doc.data() + at, take);
    at += take;
    return take;
  };
}

// The document read `chunk` bytes at a time into a window of `window` bytes.
std::string trace_in_chunks(std::string_view doc, std::size_t window, std::size_t chunk) {
  std::size_t at = 0;
  XmlPull xml(chunks_of(doc, chunk, at), window);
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

// Text longer than the window comes in pieces when asked for: joined they are the text of the whole
// document, a piece never ending inside a character or between CR and LF. Text that turns out not
// to be valid UTF-8 gives its fault after the pieces before it.
TEST(XmlPull, LongTextInPieces) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "ab\r\n가\xF0\x9F\x98\x80 ";
  const std::string doc = "<a><b>" + text + "</b>tail &amp; more<c>" + text + "\xFF</c></a>";
  XmlPull whole(doc);
  const std::string want = trace(whole);
  for (const std::size_t window : {4, 7, 16, 64}) {
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{5}, doc.size()}) {
      std::size_t at = 0;
      XmlPull xml(chunks_of(doc, chunk, at), window);
      xml.text_in_pieces();
      std::string got = trace(xml);
      EXPECT_NE(got.find("]["), std::string::npos) << "window " << window;  // in pieces, not grown to hold it
      for (std::size_t p; (p = got.find("][")) != std::string::npos;) got.erase(p, 2);
      const std::size_t fault = got.find("]fault invalid UTF-8 in text");
      ASSERT_NE(fault, std::string::npos) << "window " << window;
      got.erase(got.rfind('[', fault), fault + 1 - got.rfind('[', fault));
      EXPECT_EQ(got, want) << "window " << window << " chunk " << chunk;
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
      "<m:sheet xmlns:m=\"urn:ext\" r:id=\"3\"/><m:sheet/><s xmlns=\"urn:main-strict\"/><sheet "
      "xml:lang=\"ko\"/></m:book>";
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

// Nesting that declares namespaces at every level: the prefix "q" is bound anew at each level (its
// outer binding comes back at the element's end), other prefixes pile up in scope. Below the
// bounds every element is in the namespace its prefix is bound to there, and the main one comes
// back after the nest; at the element past a bound the read ends, with a fault that names it and
// no decoding of the rest. Read whole and in chunks alike.
TEST(XmlPull, NestedDeclarationsAndTheirBounds) {
  constexpr XmlNamespace kMain{"urn:main"};
  struct Nest {
    std::string doc;
    std::vector<std::size_t> level_at;  // byte offset of each level's start tag
    std::size_t inner_at = 0;
  };
  // `blocks` nests side by side, each of `levels` elements with `per_level` declarations.
  const auto nest = [](std::size_t levels, std::size_t per_level, std::size_t blocks = 1) {
    Nest n;
    n.doc = "<m:doc xmlns:m=\"urn:main\">";
    for (std::size_t b = 0; b < blocks; ++b) {
      for (std::size_t i = 0; i < levels; ++i) {
        n.level_at.push_back(n.doc.size());
        n.doc += "<q:e xmlns:q=\"urn:" + std::to_string(i) + "\"";
        for (std::size_t j = 1; j < per_level; ++j) n.doc += " xmlns:p" + std::to_string(j) + "=\"urn:p\"";
        n.doc += ">";
      }
      n.inner_at = n.doc.size();
      n.doc += "<m:in/>";
      for (std::size_t i = 0; i < levels; ++i) n.doc += "</q:e>";
    }
    n.doc += "<m:after/></m:doc>";
    return n;
  };
  // "ok" and the elements in the main namespace, or the first element in a wrong namespace, or
  // the fault.
  const auto read = [&](XmlPull& xml) -> std::string {
    std::vector<std::size_t> levels;  // the level of each open q:e
    std::size_t main = 0, next_level = 0;
    for (;;) {
      const auto ev = xml.next();
      if (!ev) return "fault " + ev.error().text + (ev.error().bound ? " (bound)" : "");
      if (*ev == XmlEvent::eof) return "ok " + std::to_string(main);
      if (*ev == XmlEvent::text) continue;
      if (xml.name() == "q:e") {
        if (*ev == XmlEvent::start) levels.push_back(next_level++);
        if (xml.element_namespace() != "urn:" + std::to_string(levels.back()) || xml.in(kMain))
          return "wrong namespace " + std::string(xml.element_namespace());
        if (*ev == XmlEvent::end) {
          levels.pop_back();
          if (levels.empty()) next_level = 0;
        }
      } else {
        if (!xml.in(kMain)) return "not main: " + std::string(xml.name());
        main += *ev != XmlEvent::end;
      }
    }
  };
  const auto read_both_ways = [&](const std::string& doc) {
    XmlPull whole(doc);
    const std::string got = read(whole);
    std::size_t at = 0;
    XmlPull chunked(
        [&](char* out, std::size_t n) {
          const std::size_t take = std::min({n, std::size_t{997}, doc.size() - at});
          std::memcpy(out, doc.data() + at, take);
          at += take;
          return take;
        },
        4096);
    EXPECT_EQ(read(chunked), got);
    return got;
  };
  const std::string deep = "fault too deeply nested to read (elements more than 4096 levels deep) at byte ";
  const std::string many = "fault too many namespace declarations to read (more than 65536 in scope) at byte ";

  // The root, kMaxXmlDepth - 2 levels and the inner element: as deep as the reader reads.
  EXPECT_EQ(read_both_ways(nest(kMaxXmlDepth - 2, 1).doc), "ok 3");
  // One level more, and the nest of 200,000 levels a hostile file brings.
  const Nest over = nest(kMaxXmlDepth - 1, 1);
  EXPECT_EQ(read_both_ways(over.doc), deep + std::to_string(over.inner_at) + " (bound)");
  const Nest hostile = nest(200'000, 1);
  EXPECT_EQ(read_both_ways(hostile.doc), deep + std::to_string(hostile.level_at[kMaxXmlDepth - 1]) + " (bound)");
  // 16 declarations a level at the deepest: 65,505 in scope.
  EXPECT_EQ(read_both_ways(nest(kMaxXmlDepth - 2, 16).doc), "ok 3");
  // The bound is on those in scope: 120 nests side by side declare 120 × 1,000, 1,000 at a time.
  EXPECT_EQ(read_both_ways(nest(1, 1000, 120).doc), "ok 122");
  // 656 a level: the 100th level takes them past 65,536.
  const Nest crowded = nest(200, 656);
  EXPECT_EQ(read_both_ways(crowded.doc), many + std::to_string(crowded.level_at[99]) + " (bound)");
}

// A part in a legacy code page is read whole and converted, also when it comes in pieces.
TEST(XmlPull, LegacyEncodingsInPieces) {
  const std::string doc = "<?xml version=\"1.0\" encoding=\"EUC-KR\"?><a t=\"\xB0\xA1\">\xC7\xD1\xB1\xDB</a>";
  XmlPull whole(doc);
  const std::string want = trace(whole);
  EXPECT_EQ(want, "<a t=가>[한글]</a>eof");
  for (const std::size_t chunk : {1, 3, 64}) EXPECT_EQ(trace_in_chunks(doc, 8, chunk), want) << chunk;
}

// Read in pieces, a document is held a token at a time: a text (or a tag) of more than 16 MB is a
// fault past a bound, not a window grown to its size; one within it reads.
TEST(XmlPull, ATokenReadInPiecesIsBounded) {
  const std::string within = "<a>" + std::string(kMaxXmlWindow - 8, 'x') + "</a>";
  const std::string read = trace_in_chunks(within, 64 * 1024, 64 * 1024);
  EXPECT_TRUE(read.starts_with("<a>[xxx") && read.ends_with("xxx]</a>eof"));
  EXPECT_EQ(read.size(), within.size() + 5);
  const std::string over = "<a>" + std::string(kMaxXmlWindow + 1, 'x') + "</a>";
  std::size_t at = 0;
  XmlPull xml([&](char* out, std::size_t n) {
    const std::size_t take = std::min(n, over.size() - at);
    std::memcpy(out, over.data() + at, take);
    at += take;
    return take;
  });
  ASSERT_TRUE(xml.next());  // <a>
  const auto fault = xml.next();
  ASSERT_FALSE(fault);
  EXPECT_EQ(fault.error().text, "too large to read (a tag, a text or a part not in UTF-8 over 16 MB)");
  EXPECT_TRUE(fault.error().bound);
}

// A part not in UTF-8 is held twice while it is converted: given whole, it keeps to the bound that a
// part read in pieces keeps to.
TEST(XmlPull, APartConvertedWholeIsBounded) {
  const std::string body = "<a>" + std::string(kMaxXmlWindow, 'x') + "</a>";
  for (const std::string& doc : {"<?xml version=\"1.0\" encoding=\"windows-1252\"?>" + body,
                                 std::string("\xFF\xFE<\0a\0>\0", 8) + std::string(kMaxXmlWindow, '\0')}) {
    XmlPull xml(doc);
    const auto fault = xml.next();
    ASSERT_FALSE(fault);
    EXPECT_EQ(fault.error().text, "too large to read (a tag, a text or a part not in UTF-8 over 16 MB)");
    EXPECT_TRUE(fault.error().bound);
  }
  XmlPull within("<?xml version=\"1.0\" encoding=\"windows-1252\"?><a>\x80</a>");
  EXPECT_EQ(trace(within), "<a>[€]</a>eof");
}

// Under a stop scope the reader asks the scope's check as it goes (not only at its first event)
// and ends with a fault once it says so, at every later call too; outside every scope the same
// document reads to its end.
TEST(XmlPull, EndsWhenTheReadIsStopped) {
  std::string doc = "<a>";
  for (int i = 0; i < 100'000; ++i) doc += "<b/>";
  doc += "</a>";
  const auto events_until_end = [&](XmlPull& xml, std::string& end) {
    std::size_t events = 0;
    for (;;) {
      const auto ev = xml.next();
      if (!ev) {
        end = ev.error().text + (ev.error().bound ? " (bound)" : "");
        return events;
      }
      if (*ev == XmlEvent::eof) {
        end = "eof";
        return events;
      }
      ++events;
    }
  };
  int asked = 0;
  {
    ReadStopScope stop([&] { return ++asked == 3; });
    XmlPull xml(doc);
    std::string end;
    const std::size_t events = events_until_end(xml, end);
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(stop.stop_seen());
    EXPECT_GT(events, 0u);
    EXPECT_LT(events, 100'000u);
    EXPECT_EQ(end, "the read was stopped at byte " + std::to_string(3 + 4 * (events - 1)) + " (bound)");
    const auto again = xml.next();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text, end.substr(0, end.size() - 8));
    // Once stopped, stopped: a reader that starts now ends at its first event.
    XmlPull next_part(doc);
    EXPECT_EQ(events_until_end(next_part, end), 0u);
  }
  XmlPull outside(doc);
  std::string end;
  EXPECT_EQ(events_until_end(outside, end), 100'002u);
  EXPECT_EQ(end, "eof");
  EXPECT_EQ(asked, 3);
}

}  // namespace
}  // namespace vornix::links
