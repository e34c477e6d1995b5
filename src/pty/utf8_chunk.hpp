#pragma once
// Turning a byte stream into text piece by piece without cutting a character in two.
#include <string>
#include <string_view>

namespace vornix::pty {

// Appends `bytes` to `carry` and gives the text that can be shown now. A character cut at the end
// stays in `carry` for the next piece; ill-formed bytes become U+FFFD (one per maximal ill-formed
// subpart), and then the whole carry is given out.
std::string decode_utf8_chunk(std::string& carry, std::string_view bytes);

}  // namespace vornix::pty
