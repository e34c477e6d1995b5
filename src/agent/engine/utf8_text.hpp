#pragma once
// Small UTF-8 helpers the engine needs: characters are Unicode scalar values, never bytes.
#include <cstddef>
#include <string>
#include <string_view>

namespace vornix::agent {

// Number of characters: every byte that is not a continuation byte starts one.
std::size_t char_count(std::string_view text);

// The first n characters (the whole text when it is shorter).
std::string first_chars(std::string_view text, std::size_t n);

// Decodes bytes as UTF-8, each maximal invalid subpart replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// True when the bytes are well-formed UTF-8 (then utf8_lossy would return them unchanged).
bool utf8_valid(std::string_view bytes);

// Trims Unicode white space (the White_Space property) from both ends of valid UTF-8.
std::string_view trim_unicode(std::string_view text);

// Lower-cases for word tests against ASCII needles. Equivalent to full Unicode lower-casing for
// that purpose: only ASCII letters, U+212A KELVIN SIGN and U+0130 lower-case into ASCII; every
// other character is kept as it is (its lower-case form holds no ASCII, so no match can change).
std::string lower_for_match(std::string_view text);

}  // namespace vornix::agent
