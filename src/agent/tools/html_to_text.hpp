#pragma once
// A web page's HTML as plain readable text for the model: no scripts, styles or head, block ends
// as line breaks, tags removed, the common character references decoded, blank runs squeezed.
#include <string>
#include <string_view>

namespace vornix::agent::tools {

// Pure; linear in the length of the page whatever it holds (the patterns run on RE2).
std::string html_to_text(std::string_view html);

}  // namespace vornix::agent::tools
