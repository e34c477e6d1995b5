#include "base/compose_hangul.hpp"

#include "base/utf8.hpp"

namespace vornix {

namespace {
constexpr char32_t kLeadFirst = 0x1100, kLeadLast = 0x1112;
constexpr char32_t kVowelFirst = 0x1161, kVowelLast = 0x1175;
constexpr char32_t kTrailFirst = 0x11A8, kTrailLast = 0x11C2;
constexpr char32_t kSyllableBase = 0xAC00;
}  // namespace

std::string compose_hangul(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  // The character at `at`, when it is a valid one (ill-formed bytes never take part in a syllable).
  auto peek = [&](std::size_t at, utf8::Step& st) {
    if (at >= text.size()) return false;
    st = utf8::decode_at(text, at);
    return st.valid;
  };
  while (pos < text.size()) {
    utf8::Step lead{}, vowel{}, trail{};
    if (peek(pos, lead) && lead.value >= kLeadFirst && lead.value <= kLeadLast &&
        peek(pos + lead.length, vowel) && vowel.value >= kVowelFirst && vowel.value <= kVowelLast) {
      char32_t s = kSyllableBase + (lead.value - kLeadFirst) * 588 + (vowel.value - kVowelFirst) * 28;
      std::size_t next = pos + lead.length + vowel.length;
      if (peek(next, trail) && trail.value >= kTrailFirst && trail.value <= kTrailLast) {
        s += trail.value - (kTrailFirst - 1);
        next += trail.length;
      }
      utf8::append(out, s);
      pos = next;
      continue;
    }
    // Copied byte for byte, so that ill-formed input stays as it was.
    const auto st = utf8::decode_at(text, pos);
    out.append(text.substr(pos, st.length));
    pos += st.length;
  }
  return out;
}

}  // namespace vornix
