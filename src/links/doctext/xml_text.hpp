#pragma once
// The walk that turns one XML part of an office document into text, under a table of element
// names per format.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "links/doctext/text_room.hpp"
#include "links/doctext/xml_pull.hpp"

namespace vornix::links {

// An element name: its local name in one of the namespaces a vocabulary has had.
struct XmlTag {
  std::span<const XmlNamespace> ns;
  std::string_view local;
};

// Element names per role, matched by namespace and local name (never by prefix).
struct XmlTags {
  std::vector<XmlTag> text;        // elements whose character content is text
  // Elements that end a paragraph. One that starts inside another (a text box, a note) sets the
  // text before it apart, as a table's row does.
  std::vector<XmlTag> paragraph;
  std::vector<XmlTag> row;         // table rows, each on a line of its own
  std::vector<XmlTag> cell;        // table cells
  // A tab, line break or space element stands for its character whether it is empty or not; what
  // it holds (formatting, mostly) is not text.
  std::vector<XmlTag> tab;
  std::vector<XmlTag> line_break;
  std::vector<XmlTag> space;       // only inside text
  std::vector<XmlTag> skip;        // elements whose whole content is ignored
  // Footnotes and endnotes: taken out of their sentence and put, white space folded, on a line of
  // their own after the paragraph that cites them.
  std::vector<XmlTag> note;
};

extern const XmlTags WORD_TAGS;  // word/document.xml
extern const XmlTags ODF_TAGS;   // content.xml of OpenDocument text and presentations
extern const XmlTags PPTX_TAGS;  // ppt/slides/slide{n}.xml
extern const XmlTags HWPX_TAGS;  // Contents/section{n}.xml

// Appends the text of one XML part to `out` (never shortens it; on a fault, what came before the
// fault stays). Malformed markup fails with "damaged document: " and the fault; text that cannot
// be decoded, or a part past the reader's bounds, fails with the fault alone.
Result<void> xml_to_text(std::string_view xml, const XmlTags& tags, std::string& out);
// The same from a pull reader, keeping no more text than `room` holds: past it the walk goes on to
// the part's end (a fault there is still a fault) and keeps nothing more.
Result<void> xml_to_text(XmlPull& pull, const XmlTags& tags, std::string& out, TextRoom& room);

}  // namespace vornix::links
