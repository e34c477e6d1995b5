#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace vornix::utf8 {

namespace {
constexpr char32_t kReplacement = 0xFFFD;

bool in(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }
}  // namespace

Step decode_at(std::string_view bytes, std::size_t pos) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data()) + pos;
  const std::size_t left = bytes.size() - pos;
  const unsigned char b0 = s[0];
  if (b0 < 0x80) return {b0, 1, true};

  // Well-formed sequences (Unicode table 3-7): the allowed range of the second byte depends on
  // the lead byte; later bytes are always 80..BF.
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (in(b0, 0xC2, 0xDF)) {
    need = 2;
    cp = b0 & 0x1F;
  } else if (in(b0, 0xE0, 0xEF)) {
    need = 3;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (in(b0, 0xF0, 0xF4)) {
    need = 4;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  std::size_t i = 1;
  for (; i < need; ++i) {
    if (i >= left) break;
    const unsigned char b = s[i];
    const bool ok = i == 1 ? in(b, lo, hi) : in(b, 0x80, 0xBF);
    if (!ok) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (i < need) return {kReplacement, i, false};  // the maximal subpart seen so far
  return {cp, need, true};
}

bool is_valid(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    // Runs of ASCII are the common case (model streams, logs): test eight bytes at a time.
    while (pos + 8 <= bytes.size()) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + pos, 8);
      if (word & 0x8080808080808080ULL) break;
      pos += 8;
    }
    while (pos < bytes.size() && static_cast<unsigned char>(bytes[pos]) < 0x80) ++pos;
    if (pos == bytes.size()) break;
    auto st = decode_at(bytes, pos);
    if (!st.valid) return false;
    pos += st.length;
  }
  return true;
}

void append(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t run = 0;  // start of the current run of valid bytes, copied in one go
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    auto st = decode_at(bytes, pos);
    if (!st.valid) {
      out.append(bytes.substr(run, pos - run));
      out.append("\xEF\xBF\xBD");
      run = pos + st.length;
    }
    pos += st.length;
  }
  out.append(bytes.substr(run));
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) pos += decode_at(text, pos).length;
  return n;
}

std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < n && pos < text.size(); ++i) pos += decode_at(text, pos).length;
  return text.substr(0, pos);
}

std::string_view last_chars(std::string_view text, std::size_t n) {
  // Steps back one character at a time, cutting where a forward decoding would, so that any bytes
  // split into first_chars and last_chars with the counts char_count gives. Every byte that is not
  // a continuation byte starts a character; a continuation byte belongs to the lead byte up to
  // three places before it only when decoding from that lead byte reaches it.
  std::size_t pos = text.size();
  for (std::size_t i = 0; i < n && pos > 0; ++i) {
    const std::string_view head = text.substr(0, pos);
    std::size_t back = 1;
    while (back < 4 && back < pos && (static_cast<unsigned char>(head[pos - back]) & 0xC0) == 0x80) ++back;
    const std::size_t lead = pos - back;
    if ((static_cast<unsigned char>(head[lead]) & 0xC0) == 0x80 || lead + decode_at(head, lead).length != pos) back = 1;
    pos -= back;
  }
  return text.substr(pos);
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto st = decode_at(text, pos);
    if (!st.valid || !is_white_space(st.value)) break;
    pos += st.length;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  // White space is at most three bytes long; look at the last character's lead byte.
  std::size_t end = text.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto st = decode_at(text, start);
    if (!st.valid || start + st.length != end || !is_white_space(st.value)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string lower_for_ascii_match(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {  // KELVIN SIGN
      out.push_back('k');
      i += 2;
    } else if (text.substr(i, 2) == "\xC4\xB0") {  // LATIN CAPITAL LETTER I WITH DOT ABOVE
      out.append("i\xCC\x87");
      i += 1;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  std::size_t piece = std::string_view::npos;  // start of the current piece
  auto flush = [&](std::size_t end) {
    if (piece == std::string_view::npos) return;
    if (!out.empty()) out += ' ';
    out.append(text.substr(piece, end - piece));
    piece = std::string_view::npos;
  };
  for (std::size_t i = 0; i < text.size();) {
    auto step = decode_at(text, i);
    if (step.valid && is_white_space(step.value)) flush(i);
    else if (piece == std::string_view::npos) piece = i;
    i += step.length;
  }
  flush(text.size());
  return out;
}

}  // namespace vornix::utf8
