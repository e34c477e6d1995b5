#pragma once
// UTF-8 text helpers. "Characters" are Unicode scalar values, the unit the program's limits and
// cuts are counted in.
#include <cstddef>
#include <string>
#include <string_view>

namespace vornix::utf8 {

bool is_valid(std::string_view bytes);

// Decodes bytes as UTF-8, replacing every maximal ill-formed subpart with one U+FFFD (the
// Unicode / WHATWG "replacement per maximal subpart" practice).
std::string decode_lossy(std::string_view bytes);

// Number of characters. An ill-formed subpart counts as one, as decode_lossy would give it.
std::size_t char_count(std::string_view text);

// The first / last n characters (the whole text when it is shorter). On ill-formed bytes they cut
// where decode_lossy's replacements begin and end, so the counts agree with char_count.
std::string_view first_chars(std::string_view text, std::size_t n);
std::string_view last_chars(std::string_view text, std::size_t n);

// Unicode White_Space characters at either end removed.
bool is_white_space(char32_t c);
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// Lower-cases for word tests against ASCII needles. Equivalent to full Unicode lower-casing for
// that purpose: only ASCII letters, U+212A KELVIN SIGN and U+0130 lower-case into ASCII; every
// other character is kept as it is (its lower-case form holds no ASCII, so no match can change).
std::string lower_for_ascii_match(std::string_view text);

// The text split at Unicode white space, empty pieces dropped, joined with one blank. Bytes that
// are not valid UTF-8 count as ordinary characters.
std::string collapse_white_space(std::string_view text);

// Appends the UTF-8 form of a scalar value (surrogates and values above U+10FFFF give U+FFFD).
void append(std::string& out, char32_t c);

// One step of decoding at `pos`: the scalar value (U+FFFD for an ill-formed subpart) and the
// number of bytes it took (at least 1). `pos` must be before the end.
struct Step {
  char32_t value;
  std::size_t length;
  bool valid;
};
Step decode_at(std::string_view bytes, std::size_t pos);

}  // namespace vornix::utf8
