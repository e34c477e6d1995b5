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
  std::vector<std::string_view> paragraph;   // elements that end a paragraph
  std::vector<std::string_view> row;         // table rows
  std::vector<std::string_view> cell;        // table cells
  std::vector<std::string_view> tab;         // empty elements that stand for a tab
  std::vector<std::string_view> line_break;  // empty elements that stand for a line break
  std::vector<std::string_view> skip;        // elements whose whole content is ignored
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
