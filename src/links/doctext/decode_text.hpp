#pragma once
// Bytes of a linked text file turned into text: UTF-8 (with or without its mark), UTF-16 with a
// byte-order mark, or else Korean text in code page 949.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vornix::links {

struct DecodedText {
  std::string text;
  std::optional<std::string> encoding;  // none for UTF-8, else "CP949" or "UTF-16"
};

DecodedText decode_text_bytes(std::string_view bytes);

// Code page 949 as the WHATWG EUC-KR decoder reads it: lead 0x81–0xFE times trail 0x41–0xFE,
// pointer (lead − 0x81) × 190 + (trail − 0x41). 0 for a pointer without a character.
inline constexpr std::size_t kCp949Pointers = 126 * 190;
char16_t cp949_code_at(std::size_t pointer);

// The WHATWG EUC-KR decoder over that table; each malformed sequence gives one U+FFFD.
std::string decode_cp949(std::string_view bytes);

}  // namespace vornix::links
