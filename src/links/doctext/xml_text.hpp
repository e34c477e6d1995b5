#pragma once
// The walk that turns one XML part of an office document into text, under a table of element
// names per format.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vornix::links {

// Element names, compared with an element's local name (after the first colon), byte for byte.
struct XmlTags {
  std::vector<std::string_view> text;        // elements whose character content is text
  // Elements that end a paragraph. One that starts inside another (a text box, a note) sets the
  // text before it apart, as a table's row does.
  std::vector<std::string_view> paragraph;
  std::vector<std::string_view> row;         // table rows, each on a line of its own
  std::vector<std::string_view> cell;        // table cells
  // A tab, line break or space element stands for its character whether it is empty or not; what
  // it holds (formatting, mostly) is not text.
  std::vector<std::string_view> tab;
  std::vector<std::string_view> line_break;
  std::vector<std::string_view> space;       // only inside text
  std::vector<std::string_view> skip;        // elements whose whole content is ignored
  // Footnotes and endnotes: taken out of their sentence and put, white space folded, on a line of
  // their own after the paragraph that cites them.
  std::vector<std::string_view> note;
};

extern const XmlTags WORD_TAGS;  // word/document.xml
extern const XmlTags ODF_TAGS;   // content.xml of OpenDocument text and presentations
extern const XmlTags PPTX_TAGS;  // ppt/slides/slide{n}.xml
extern const XmlTags HWPX_TAGS;  // Contents/section{n}.xml

// Appends the text of one XML part to `out` (never shortens it; on a fault, what came before the
// fault stays). Malformed markup fails with "damaged document: " and the fault; text that cannot
// be decoded fails with the decoding fault alone.
Result<void> xml_to_text(std::string_view xml, const XmlTags& tags, std::string& out);

}  // namespace vornix::links
