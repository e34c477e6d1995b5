/*
 * Turns raw bytes into UTF-8 text by trying encodings from the surest sign to the weakest: a
 * byte-order mark, then valid UTF-8, then UTF-8 cut at its end, and code page 949 for what is
 * left. Decoding does not fail; malformed input becomes U+FFFD. The code page 949 path looks pairs
 * up in a table in which 0 means no character.
 */
#include "links/doctext/decode_text.hpp"

#include <unicode/ucnv.h>

#include <array>
#include <memory>

#include "base/utf8.hpp"

namespace vornix::links {

namespace {

using Cp949Table = std::array<char16_t, kCp949Pointers>;

// Built once from ICU's converter, pair by pair. ICU answers a few pairs with private-use
// characters (its round-trip fillers in rows 0xC9 and 0xFE); those have no character in the
// Encoding Standard and count as unmapped.
std::unique_ptr<Cp949Table> build_table() {
  auto table = std::make_unique<Cp949Table>();
  table->fill(0);
  UErrorCode status = U_ZERO_ERROR;
  UConverter* conv = ucnv_open("windows-949", &status);
  // Without the converter the table stays all zero, so each two-byte pair decodes to U+FFFD.
  if (U_FAILURE(status) || !conv) return table;
  // The stop callback makes an unmapped pair fail, so it is skipped below; the default would
  // substitute a character that looks like a real mapping.
  ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x41; trail <= 0xFE; ++trail) {
      const char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      UChar out[4];
      // ICU calls do nothing when handed a failed status, so one bad pair would otherwise block
      // those after it.
      status = U_ZERO_ERROR;
      ucnv_reset(conv);
      const int32_t n = ucnv_toUChars(conv, out, 4, in, 2, &status);
      if (U_FAILURE(status) || n != 1) continue;
      if (out[0] >= 0xE000 && out[0] <= 0xF8FF) continue;
      if (out[0] >= 0xD800 && out[0] <= 0xDFFF) continue;
      (*table)[(lead - 0x81) * 190 + (trail - 0x41)] = static_cast<char16_t>(out[0]);
    }
  }
  ucnv_close(conv);
  return table;
}

// The table is built on first use; initialization of a local static is thread-safe, and later
// calls share the result.
const Cp949Table& table() {
  static const std::unique_ptr<Cp949Table> t = build_table();
  return *t;
}

constexpr char32_t kReplacement = 0xFFFD;

std::string decode_utf16(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  const std::size_t units = bytes.size() / 2;
  auto unit = [&](std::size_t i) {
    const auto a = static_cast<unsigned char>(bytes[2 * i]), b = static_cast<unsigned char>(bytes[2 * i + 1]);
    return static_cast<char16_t>(little_endian ? (a | b << 8) : (a << 8 | b));
  };
  for (std::size_t i = 0; i < units; ++i) {
    const char16_t u = unit(i);
    // A surrogate pair joins into one character: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // U+1F600. A high surrogate without its partner becomes U+FFFD, and the next unit is still
    // decoded on its own.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
      const char16_t v = unit(i + 1);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        utf8::append(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (v - 0xDC00));
        ++i;
        continue;
      }
    }
    utf8::append(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : char32_t(u));
  }
  if (bytes.size() % 2) utf8::append(out, kReplacement);
  return out;
}

// Valid UTF-8 except for one sequence cut short at the very end: the length of that tail, else 0.
std::size_t cut_tail(std::string_view bytes) {
  // A UTF-8 sequence has at most four bytes, so a cut one leaves one to three. For text ending in
  // EC 95, the tail of one byte is no lead byte and the tail of two is tested.
  for (std::size_t k = 1; k <= 3 && k <= bytes.size(); ++k) {
    const std::string_view tail = bytes.substr(bytes.size() - k);
    const auto lead = static_cast<unsigned char>(tail[0]);
    if (lead < 0xC2 || lead > 0xF4) continue;
    const auto st = utf8::decode_at(tail, 0);
    if (!st.valid && st.length == k && utf8::is_valid(bytes.substr(0, bytes.size() - k))) return k;
  }
  return 0;
}

}  // namespace

char16_t cp949_code_at(std::size_t pointer) { return pointer < kCp949Pointers ? table()[pointer] : 0; }

std::string decode_cp949(std::string_view bytes) {
  const auto& index = table();
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  unsigned lead = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (lead != 0) {
      const unsigned l = lead;
      lead = 0;
      char16_t code = 0;
      // The range check keeps the index inside the table: B0 A1 gives 47 × 190 + 96 = 9026, and
      // the largest pair, FE FE, gives 23939, the last entry.
      if (byte >= 0x41 && byte <= 0xFE) code = index[(l - 0x81) * 190 + (byte - 0x41)];
      if (code != 0) {
        utf8::append(out, code);
        continue;
      }
      utf8::append(out, kReplacement);
      // For B0 20 this yields U+FFFD and then the space, so a stray lead byte does not swallow a
      // line feed or a comma.
      if (byte < 0x80) --i;  // an ASCII trail byte is read again on its own
      continue;
    }
    if (byte < 0x80) {
      out.push_back(static_cast<char>(byte));
    } else if (byte >= 0x81 && byte <= 0xFE) {
      lead = byte;
    } else {
      utf8::append(out, kReplacement);
    }
  }
  if (lead != 0) utf8::append(out, kReplacement);
  return out;
}

DecodedText decode_text_bytes(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return {utf8::decode_lossy(bytes.substr(3)), {}};
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") return {decode_utf16(bytes.substr(2), true), "UTF-16"};
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") return {decode_utf16(bytes.substr(2), false), "UTF-16"};
  if (utf8::is_valid(bytes)) return {std::string(bytes), {}};
  // This must come before code page 949: a read stopped at a byte limit can split the last
  // character, and the whole text would then be decoded as Korean pairs.
  if (const std::size_t k = cut_tail(bytes)) {
    std::string text(bytes.substr(0, bytes.size() - k));
    utf8::append(text, kReplacement);
    return {std::move(text), {}};
  }
  return {decode_cp949(bytes), "CP949"};
}

}  // namespace vornix::links
