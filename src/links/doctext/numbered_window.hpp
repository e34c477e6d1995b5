#pragma once
// A window of a text's lines, each with its number, and a footer that tells the model which lines
// it saw and how to ask for others.
#include <cstdint>
#include <string>
#include <string_view>

namespace vornix::links {

// offset: first line shown, from 1 (0 counts as 1); limit: lines shown; at_least: the text is only
// the beginning of a longer file (the total is then written with a "+").
std::string numbered_window(std::string_view text, std::uint64_t offset, std::uint64_t limit, bool at_least);

}  // namespace vornix::links
