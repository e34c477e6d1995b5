#pragma once
// The normal form of every document text: lines without trailing white space, no two blank lines
// in a row, no blank line at either end, exactly one final line feed.
#include <string>
#include <string_view>

namespace vornix::links {

std::string tidy_document_text(std::string_view text);
// The same done on the text where it is, without a second copy of it.
void tidy_document_text_in_place(std::string& text);

}  // namespace vornix::links
