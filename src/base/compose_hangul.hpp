#pragma once
// Conjoining Hangul letters (leading consonant, vowel, optional trailing consonant) joined into
// precomposed syllables, so that a name shows as it was typed and compares equal to the composed
// form. Everything else is copied unchanged.
#include <string>
#include <string_view>

namespace vornix {

std::string compose_hangul(std::string_view text);

}  // namespace vornix
