/*
 * Turns text into a normalised URL and reads and writes form-encoded pairs. parse_url runs a state
 * machine, run_parser, which walks the repaired input and fills a Url::Parts with pieces that are
 * already encoded, taking missing ones from the base. Hosts go through parse_host, which chooses
 * between IPv6, opaque, domain and IPv4 handling. Url::from_parts then serialises the finished
 * parts once and keeps both forms. The form functions stand beside this path and share its percent
 * coding and UTF-8 repair.
 */
#include "net/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "base/ascii.hpp"

namespace vornix::net {
namespace {

constexpr std::string_view kEmptyHost = "empty host";
constexpr std::string_view kBadIdn = "invalid international domain name";
constexpr std::string_view kBadPort = "invalid port number";
constexpr std::string_view kBadIpv4 = "invalid IPv4 address";
constexpr std::string_view kBadIpv6 = "invalid IPv6 address";
constexpr std::string_view kBadDomainChar = "invalid domain character";
constexpr std::string_view kNoBase = "relative URL without a base";
constexpr std::string_view kTooLong = "URLs more than 4 GB are not supported";

// ---- character classes --------------------------------------------------------------------

bool is_alpha(unsigned char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// Percent-encode sets as bitmaps over ASCII; every byte above 0x7E is always encoded.
struct EncodeSet {
  std::array<bool, 128> set{};
  // The range test comes first, so set[c] is read only for 0x00 to 0x7E and stays inside the
  // array.
  bool contains(unsigned char c) const { return c >= 0x7F || set[c]; }
};

// Adds the C0 controls and the bytes of `extra` to a copy of `from`, so a byte added to one set
// also reaches the sets built on it. `extra` must be ASCII, since a higher byte would index past
// the 128 entries.
constexpr EncodeSet make_set(std::string_view extra, const EncodeSet* from = nullptr) {
  EncodeSet s{};
  if (from) s = *from;
  for (int c = 0; c < 0x20; ++c) s.set[c] = true;
  for (char c : extra) s.set[static_cast<unsigned char>(c)] = true;
  return s;
}

constexpr EncodeSet kC0Set = make_set("");
constexpr EncodeSet kFragmentSet = make_set(" \"<>`");
constexpr EncodeSet kQuerySet = make_set(" \"#<>");
constexpr EncodeSet kSpecialQuerySet = make_set("'", &kQuerySet);
constexpr EncodeSet kPathSet = make_set("?`{}", &kQuerySet);
constexpr EncodeSet kUserinfoSet = make_set("/:;=@[\\]^|", &kPathSet);
// From this set on '%' is encoded too, so escapes already in the text would be escaped again. The
// sets above leave '%' alone: a "%20" in a path stays "%20" and does not become "%2520".
constexpr EncodeSet kComponentSet = make_set("$%&+,", &kUserinfoSet);
constexpr EncodeSet kFormSet = make_set("!'()~", &kComponentSet);

void percent_encode_byte(unsigned char c, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// Appends to `out` and works byte by byte, so a multi-byte UTF-8 character becomes one escape per
// byte: U+00E9 gives "%C3%A9".
void encode_into(std::string_view in, const EncodeSet& set, std::string& out) {
  for (unsigned char c : in) {
    if (set.contains(c))
      percent_encode_byte(c, out);
    else
      out += char(c);
  }
}

// Decodes only complete escapes and copies a '%' without two hex digits as it stands: "%41%4"
// gives "A%4". The result may be ill-formed UTF-8, which is why callers here pass it to
// utf8_repair.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += char(hex_digit_value(in[i + 1]) * 16 + hex_digit_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// Replaces ill-formed UTF-8 with U+FFFD (one per maximal subpart), as a UTF-8 decoder does.
std::string utf8_repair(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  const std::size_t n = in.size();
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(in[k]); };
  while (i < n) {
    unsigned char c = byte(i);
    if (c < 0x80) {
      out += char(c);
      ++i;
      continue;
    }
    int need = 0;
    // The range allowed for the next continuation byte. The lead bytes E0 and F0 raise its start
    // to refuse overlong forms, ED lowers its end to refuse surrogates, and F4 lowers it to refuse
    // code points above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    int got = 0;
    while (got < need && j < n) {
      unsigned char d = byte(j);
      if (d < lo || d > hi) break;
      // Only the first continuation byte has a narrowed range; the later ones take the full 80 to
      // BF.
      lo = 0x80;
      hi = 0xBF;
      ++j;
      ++got;
    }
    if (got == need)
      out.append(in.substr(i, j - i));
    else
      out += "\xEF\xBF\xBD";
    // j stands on the byte that broke the sequence, not after it, so that byte is read again as a
    // possible start: E2 82 41 gives one U+FFFD and then "A".
    i = j;
  }
  return out;
}

// ---- schemes ------------------------------------------------------------------------------

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// ---- hosts --------------------------------------------------------------------------------

bool forbidden_host_char(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
    case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool forbidden_domain_char(unsigned char c) {
  return forbidden_host_char(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Value of one IPv4 part; nullopt on failure. Values are capped just above 2^32.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  // An empty part is an error, so "1..2" fails. The prefix picks the base: "0x10" is 16, "010" is
  // 8, and "08" fails because 8 is no octal digit. A lone "0" stays decimal, and "0x" with nothing
  // after it gives 0.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t v = 0;
  for (unsigned char c : s) {
    int d;
    if (radix == 16 && is_hex(c))
      d = hex_digit_value(c);
    else if (radix == 10 && is_digit(c))
      d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      d = c - '0';
    else
      return std::nullopt;
    // Once v reaches the cap it stays there, as each further step multiplies it by at least 8. So
    // a digit string of any length cannot wrap around to a small value, and the range checks in
    // parse_ipv4 refuse it.
    v = std::min<std::uint64_t>(v * radix + d, std::uint64_t{1} << 33);
  }
  return v;
}

// Gives at least one part, empty for empty input, so callers may use back() unchecked. A trailing
// dot gives an empty last part: "a." becomes "a" and "".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool ends_in_number(std::string_view s) {
  std::vector<std::string_view> parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](unsigned char c) { return is_digit(c); }))
    return true;
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view s) {
  std::vector<std::string_view> parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail(std::string(kBadIpv4));
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = parse_ipv4_number(p);
    if (!n) return fail(std::string(kBadIpv4));
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail(std::string(kBadIpv4));
  // The last number fills all bytes that the earlier ones leave. In "127.1" there are two numbers,
  // so the last may use 8 * (5 - 2) = 24 bits, and the sum 127 * 2^24 + 1 is written as 127.0.0.1.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return fail(std::string(kBadIpv4));
  std::uint64_t v = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((v >> (8 * i)) & 0xFF);
    if (i) out += '.';
  }
  return out;
}

// Takes the text between the brackets and returns the address in its shortest lower-case form with
// the brackets put back. Different spellings of one address thus give equal host strings.
Result<std::string> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> a{};
  int piece = 0;
  // The index of the first piece after "::", or -1 while none was seen. `piece` is the index of
  // the next piece to fill.
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = in.size();
  auto at = [&](std::size_t k) -> int { return k < n ? static_cast<unsigned char>(in[k]) : -1; };
  auto bad = [] { return fail(std::string(kBadIpv6)); };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return bad();
    p += 2;
    // Counting one piece here leaves a[0] at zero, so a leading "::" stands for at least one zero
    // piece.
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return bad();
    if (at(p) == ':') {
      // A second "::" would leave it open how many zeros each of them stands for.
      if (compress != -1) return bad();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(p) != -1 && is_hex(at(p))) {
      value = value * 16 + hex_digit_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return bad();
      // The digits just read as hex belong to a dotted IPv4 tail, so go back and read them as
      // decimal.
      p -= length;
      // The IPv4 tail fills two pieces, so it can start at piece 6 at the latest.
      if (piece > 6) return bad();
      int seen = 0;
      while (at(p) != -1) {
        int v4 = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4)
            ++p;
          else
            return bad();
        }
        if (at(p) == -1 || !is_digit(at(p))) return bad();
        while (at(p) != -1 && is_digit(at(p))) {
          int d = at(p) - '0';
          if (v4 == -1)
            v4 = d;
          else if (v4 == 0)
            return bad();
          else
            v4 = v4 * 10 + d;
          if (v4 > 255) return bad();
          ++p;
        }
        // Two decimal numbers share one 16-bit piece: 192 and then 168 give 0xC0 * 0x100 + 0xA8 =
        // 0xC0A8. The piece index therefore moves on only after the second and the fourth.
        a[piece] = std::uint16_t(a[piece] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return bad();
      // Leaves the outer loop: the inner one has read up to the end, and the pieces are already
      // stored.
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single ':' must be followed by something, so "1:" fails, while the second colon of "1::"
      // is taken at the top of the next round.
      if (at(p) == -1) return bad();
    } else if (at(p) != -1) {
      return bad();
    }
    a[piece] = std::uint16_t(value);
    ++piece;
  }
  if (compress != -1) {
    // Moves the pieces written after "::" to the end and so opens the gap of zeros. For "1::2"
    // piece is 3 and compress is 2, so one swap exchanges a[2] and a[7] and gives 1:0:0:0:0:0:0:2.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return bad();
  }
  // Serialise: the first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // Past index 0 the piece before has already written its ':', so one more completes the "::".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    char buf[5];
    int k = 0;
    bool lead = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int d = (a[i] >> shift) & 15;
      // Drops leading zeros but keeps the last digit (shift 0), so a zero piece prints as "0".
      if (lead && d == 0 && shift) continue;
      lead = false;
      buf[k++] = kHex[d];
    }
    out.append(buf, k);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// UTS #46 ToASCII with the options the URL standard asks for (CheckHyphens and VerifyDnsLength
// off, CheckBidi and CheckJoiners on, non-transitional, no STD3 rules).
Result<std::string> domain_to_ascii(const std::string& domain) {
  // Opened once, on the first call, and kept for the rest of the program. If opening fails, the
  // null pointer is kept as well, and every later call fails with kBadIdn, plain ASCII names
  // included.
  static UIDNA* idna = [] {
    UErrorCode err = U_ZERO_ERROR;
    UIDNA* u = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &err);
    return U_FAILURE(err) ? nullptr : u;
  }();
  if (!idna) return fail(std::string(kBadIdn));
  // ASCII names without Punycode labels only need lower-casing.
  bool plain = std::all_of(domain.begin(), domain.end(), [](unsigned char c) { return c < 0x80; });
  if (plain) {
    std::string low;
    low.reserve(domain.size());
    for (char c : domain) low += ascii_lower(c);
    // A label that already starts with "xn--" must still go through ICU, which decodes and
    // validates it, so such a name may not take the short way out.
    bool has_ace = low.starts_with("xn--") || low.find(".xn--") != std::string::npos;
    if (!has_ace) return low;
  }
  if (domain.size() > INT32_MAX / 4) return fail(std::string(kBadIdn));
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t len = uidna_nameToASCII_UTF8(idna, domain.data(), int32_t(domain.size()), out.data(),
                                         int32_t(out.size()), &info, &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the length it needs; the second attempt uses that, plus one byte
      // for the terminating NUL.
      out.assign(std::size_t(len) + 1, '\0');
      continue;
    }
    if (U_FAILURE(err)) return fail(std::string(kBadIdn));
    std::uint32_t errors = info.errors;
    // ICU reports faults of the name in info.errors while err still says success. These six come
    // whatever options were set, so they are cleared here, and whatever is left refuses the name.
    errors &= ~std::uint32_t(UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                             UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG);
    if (errors) return fail(std::string(kBadIdn));
    out.resize(std::size_t(len));
    return out;
  }
  return fail(std::string(kBadIdn));
}

// Hosts of non-special schemes are neither decoded nor lower-cased: "%41" and "A" stay different.
// '%' is let through, and empty input gives an empty host.
Result<std::string> parse_opaque_host(std::string_view in) {
  for (unsigned char c : in)
    if (forbidden_host_char(c)) return fail(std::string(kBadDomainChar));
  std::string out;
  encode_into(in, kC0Set, out);
  return out;
}

Result<std::string> parse_host(std::string_view in, bool opaque) {
  if (!in.empty() && in.front() == '[') {
    if (in.back() != ']' || in.size() < 2) return fail(std::string(kBadIpv6));
    return parse_ipv6(in.substr(1, in.size() - 2));
  }
  if (opaque) return parse_opaque_host(in);
  std::string domain = utf8_repair(percent_decode(in));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  // A host that was not empty can become so, as mapping removes some characters: "%C2%AD", a soft
  // hyphen, leaves nothing.
  if (ascii->empty()) return fail(std::string(kEmptyHost));
  // Checked after decoding, since an escape can bring in a delimiter: "a%2Fb" has become "a/b"
  // here and must not be stored as a host.
  for (unsigned char c : *ascii)
    if (forbidden_domain_char(c)) return fail(std::string(kBadDomainChar));
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// ---- paths --------------------------------------------------------------------------------

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

// The letter must be a whole segment, so the character after it has to end one: "C:/x" and "C|"
// count, "C:x" does not.
bool starts_with_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// The escaped spellings count as dots too. They reach this test unchanged because kPathSet does
// not encode '%'.
bool single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }

bool double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

void shorten_path(Url::Parts& u) {
  if (u.scheme == "file" && u.path.size() == 1 && is_normalized_drive_letter(u.path[0])) return;
  if (!u.path.empty()) u.path.pop_back();
}

// What run_parser expects at the current position. Each state either consumes the character or
// hands it to another state by stepping p back.
enum class State {
  SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative, RelativeSlash,
  SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port, File, FileSlash,
  FileHost, PathStart, Path, OpaquePath, Query, Fragment,
};

std::string serialize(const Url::Parts& u) {
  std::string out = u.scheme + ":";
  if (u.host) {
    out += "//";
    if (!u.username.empty() || !u.password.empty()) {
      out += u.username;
      if (!u.password.empty()) out += ":" + u.password;
      out += '@';
    }
    out += *u.host;
    if (u.port) out += ":" + std::to_string(*u.port);
  }
  if (u.opaque_path) {
    out += *u.opaque_path;
  } else {
    // Without a host, a path whose first segment is empty would print as "//x" and be read back as
    // host x. "a:/.//x" therefore keeps its "/.", while Url::path() gives "//x".
    if (!u.host && u.path.size() > 1 && u.path[0].empty()) out += "/.";
    for (const auto& seg : u.path) out += "/" + seg;
  }
  if (u.query) out += "?" + *u.query;
  if (u.fragment) out += "#" + *u.fragment;
  return out;
}

// Reads the input once from left to right, one state per round, and returns at the first fatal
// error. `base` may be null; NoScheme refuses relative input in that case, so the two relative
// states may use it unchecked.
Result<Url::Parts> run_parser(std::string_view raw, const Url::Parts* base) {
  if (raw.size() > 0xFFFFFFFFull) return fail(std::string(kTooLong));
  // Trim leading and trailing C0 controls and spaces, then drop every tab and newline.
  std::size_t b = 0, e = raw.size();
  while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
  std::string input;
  input.reserve(e - b);
  for (std::size_t i = b; i < e; ++i)
    if (raw[i] != '\t' && raw[i] != '\n' && raw[i] != '\r') input += raw[i];
  // From here on the input is well-formed UTF-8, so encoding its bytes one at a time gives escapes
  // that decode to valid text.
  input = utf8_repair(input);

  Url::Parts url;
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  std::uint32_t port_value = 0;
  // Tells "h:" from "h:0": without a digit the URL simply has no port, though port_value is 0 in
  // both cases.
  bool port_digits = false;
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(input.size());
  auto special = [&] { return is_special_scheme(url.scheme); };
  // The text after position p; the clamp to n keeps substr in range at the end of the input.
  auto remaining = [&](std::ptrdiff_t p) { return std::string_view(input).substr(std::size_t(std::min(p + 1, n))); };
  // '?' starts the query and '#' the fragment in every state that reaches them; false for any other c.
  auto query_or_fragment = [&](int c) {
    if (c == '?') {
      url.query = "";
      state = State::Query;
    } else if (c == '#') {
      url.fragment = "";
      state = State::Fragment;
    } else {
      return false;
    }
    return true;
  };

  // p is signed since a state may step back, even to -1. "--p" cancels the "++p", so the same
  // character is read again in the new state. This also works at the end of input, where p is n
  // and c is -1: stepping back there gives the new state its own round with -1.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = p < n ? static_cast<unsigned char>(input[std::size_t(p)]) : -1;  // -1 is EOF
    switch (state) {
      case State::SchemeStart:
        if (c != -1 && is_alpha(c)) {
          buffer += ascii_lower(c);
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (c != -1 && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) {
          buffer += ascii_lower(c);
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (special() && base && base->scheme == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining(p).starts_with("/")) {
            state = State::PathOrAuthority;
            // Skips the '/' that was just seen through remaining(), so the next state looks at
            // what follows it.
            ++p;
          } else {
            url.opaque_path = "";
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // What was read is no scheme after all, as in "a/b" or "a" without ':'. Start again from
          // the first character, with the buffer emptied so that it is not taken twice.
          p = -1;
        }
        break;

      case State::NoScheme:
        // An opaque path has no segments to resolve against, so such a base accepts nothing but a
        // fragment.
        if (!base || (base->opaque_path && c != '#')) {
          return fail(std::string(kNoBase));
        } else if (base->opaque_path && c == '#') {
          url.scheme = base->scheme;
          url.opaque_path = base->opaque_path;
          url.query = base->query;
          url.fragment = "";
          state = State::Fragment;
        } else if (base->scheme != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining(p).starts_with("/")) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        url.scheme = base->scheme;
        if (c == '/' || (special() && c == '\\')) {
          state = State::RelativeSlash;
        } else {
          // Take everything from the base first, then drop what the input replaces. Empty input
          // keeps the base's query, '?' starts a new one, and '#' keeps it and adds a fragment.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (!query_or_fragment(c) && c != -1) {
            url.query.reset();
            // The last segment of the base gives way to the input: "c" against "/a/b" gives
            // "/a/c".
            shorten_path(url);
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // Input with a single leading slash keeps the base's authority but not its path or
          // query.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining(p).starts_with("/"))
          ++p;
        else
          --p;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // A further '@' shows that the one before belonged to the credentials, so it is put back
          // in encoded form. "a@b@h" first gives user "a", then appends "%40b" for "a%40b", and
          // leaves h as the host.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char ch : buffer) {
            // Only the first ':' separates user and password; later ones are encoded, so "u:p:q@h"
            // has the password "p%3Aq".
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            encode_into(std::string_view(&ch, 1), kUserinfoSet, password_token_seen ? url.password : url.username);
          }
          buffer.clear();
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail(std::string(kEmptyHost));
          // The buffered text was the host, not credentials, so go back to its first byte. With
          // two bytes buffered p drops by 3, and the loop's ++p lands on the first of them.
          p -= std::ptrdiff_t(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += char(c);
        }
        break;

      case State::Host:
        // Colons inside brackets belong to an IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail(std::string(kEmptyHost));
          auto host = parse_host(buffer, !special());
          if (!host) return fail(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --p;
          if (special() && buffer.empty()) return fail(std::string(kEmptyHost));
          auto host = parse_host(buffer, !special());
          if (!host) return fail(host.error());
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += char(c);
        }
        break;

      case State::Port:
        if (c != -1 && is_digit(c)) {
          // The cap lies above 65535 and holds once reached, so a long run of digits can neither
          // wrap around nor pass the check below.
          port_value = std::min<std::uint32_t>(port_value * 10 + std::uint32_t(c - '0'), 70000);
          port_digits = true;
        } else if (c == -1 || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (port_digits) {
            if (port_value > 65535) return fail(std::string(kBadPort));
            auto def = default_port(url.scheme);
            if (def && *def == port_value)
              url.port.reset();
            else
              url.port = std::uint16_t(port_value);
          }
          state = State::PathStart;
          --p;
        } else {
          return fail(std::string(kBadPort));
        }
        break;

      case State::File:
        url.scheme = "file";
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (!query_or_fragment(c) && c != -1) {
            url.query.reset();
            if (!starts_with_drive_letter(std::string_view(input).substr(std::size_t(p))))
              shorten_path(url);
            else
              url.path.clear();
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_drive_letter(std::string_view(input).substr(std::size_t(std::min(p, n)))) &&
                !base->path.empty() && is_normalized_drive_letter(base->path[0]))
              url.path.push_back(base->path[0]);
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == -1 || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            state = State::Path;  // the buffer becomes the first path segment
          } else if (buffer.empty()) {
            url.host = "";
            state = State::PathStart;
          } else {
            auto host = parse_host(buffer, false);
            if (!host) return fail(host.error());
            url.host = *host == "localhost" ? std::string() : std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += char(c);
        }
        break;

      case State::PathStart:
        if (special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (!query_or_fragment(c) && c != -1) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path: {
        const bool slash = c == '/' || (special() && c == '\\');
        if (c == -1 || slash || c == '?' || c == '#') {
          if (double_dot(buffer)) {
            shorten_path(url);
            // Without a slash after it, ".." still leaves a directory, so an empty segment keeps
            // the trailing slash: "/a/b/.." gives "/a/". A single dot at the end is treated
            // likewise below.
            if (!slash) url.path.emplace_back();
          } else if (single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!single_dot(buffer)) {
            // The first segment of a file URL gets the ':' form of a drive, "C|" becoming "C:",
            // which shorten_path relies on to recognise it.
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          query_or_fragment(c);
        } else {
          encode_into(std::string_view(input).substr(std::size_t(p), 1), kPathSet, buffer);
        }
        break;
      }

      case State::OpaquePath:
        if (!query_or_fragment(c) && c != -1) {
          encode_into(std::string_view(input).substr(std::size_t(p), 1), kC0Set, *url.opaque_path);
        }
        break;

      case State::Query:
        if (c == '#' || c == -1) {
          // The query is encoded in one go at its end. The single quote is escaped only for
          // special schemes.
          encode_into(buffer, special() ? kSpecialQuerySet : kQuerySet, *url.query);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          buffer += char(c);
        }
        break;

      case State::Fragment:
        if (c != -1) encode_into(std::string_view(input).substr(std::size_t(p), 1), kFragmentSet, *url.fragment);
        break;
    }
    // Reached with p at n only if the state that saw -1 did not step back, so every state in
    // between has had its turn at the end of input.
    if (p >= n) break;
  }
  return url;
}

}  // namespace

// Decides both which explicit ports the parser drops and what port_or_default() falls back to;
// "file" and unknown schemes have none.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// href_ is derived from the parts here, so a change to parts_ alone would leave the two out of
// step.
Url Url::from_parts(Parts parts) {
  Url u;
  u.parts_ = std::move(parts);
  u.href_ = serialize(u.parts_);
  return u;
}

std::string Url::scheme() const { return parts_.scheme; }
std::string Url::username() const { return parts_.username; }
std::string Url::password() const { return parts_.password; }
bool Url::has_host() const { return parts_.host.has_value(); }
// Gives an IPv6 address with its brackets, and "" both for no host and for an empty one;
// has_host() tells these apart.
std::string Url::host() const { return parts_.host.value_or(""); }
std::string Url::hostname() const { return host(); }
std::optional<std::uint16_t> Url::port() const { return parts_.port; }
std::optional<std::uint16_t> Url::port_or_default() const {
  return parts_.port ? parts_.port : default_port(parts_.scheme);
}
bool Url::special() const { return is_special_scheme(parts_.scheme); }
bool Url::opaque_path() const { return parts_.opaque_path.has_value(); }
std::optional<std::string> Url::query() const { return parts_.query; }
std::optional<std::string> Url::fragment() const { return parts_.fragment; }

std::string Url::path() const {
  if (parts_.opaque_path) return *parts_.opaque_path;
  std::string out;
  for (const auto& seg : parts_.path) out += "/" + seg;
  return out;
}

std::string Url::origin() const {
  const std::string& s = parts_.scheme;
  if (s == "blob") {
    auto inner = parse_url(path());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return "null";
  }
  if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
    std::string out = s + "://" + host();
    // Credentials are left out, and a default port cannot appear because the parser never stores
    // it.
    if (parts_.port) out += ":" + std::to_string(*parts_.port);
    return out;
  }
  return "null";
}

QueryPairs Url::query_pairs() const { return parts_.query ? parse_form_urlencoded(*parts_.query) : QueryPairs{}; }

// Only the parts of `base` are used, and they are copied where needed, so the result does not
// depend on `base` afterwards.
Result<Url> parse_url(std::string_view input, const Url* base) {
  auto parts = run_parser(input, base ? &base->parts() : nullptr);
  if (!parts) return fail(parts.error());
  return Url::from_parts(std::move(*parts));
}

QueryPairs parse_form_urlencoded(std::string_view input) {
  QueryPairs out;
  std::size_t start = 0;
  // start may equal the size after a trailing '&'; the piece is then empty and skipped, as between
  // two '&'.
  while (start <= input.size()) {
    std::size_t amp = input.find('&', start);
    std::string_view seq = input.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!seq.empty()) {
      std::size_t eq = seq.find('=');
      std::string name(seq.substr(0, eq));
      // A piece without '=' is a name with an empty value, and only the first '=' splits: "a=b=c"
      // gives "a" and "b=c".
      std::string value(eq == std::string_view::npos ? std::string_view() : seq.substr(eq + 1));
      // '+' must become a space before decoding, so that an escaped plus survives: "a+b%2Bc" gives
      // "a b+c".
      std::replace(name.begin(), name.end(), '+', ' ');
      std::replace(value.begin(), value.end(), '+', ' ');
      out.emplace_back(utf8_repair(percent_decode(name)), utf8_repair(percent_decode(value)));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return out;
}

std::string serialize_form_urlencoded(const QueryPairs& pairs) {
  std::string out;
  auto encode = [&](std::string_view s) {
    for (unsigned char c : utf8_repair(s)) {
      // This test must come first: the space is also in kFormSet and would otherwise come out as
      // "%20". A literal '+' is in the set too and becomes "%2B", so parse_form_urlencoded can
      // tell the two apart.
      if (c == ' ')
        out += '+';
      else if (kFormSet.contains(c))
        percent_encode_byte(c, out);
      else
        out += char(c);
    }
  };
  for (const auto& [k, v] : pairs) {
    // Works even when the first pair has an empty name and value, since that pair has already
    // written its '='.
    if (!out.empty()) out += '&';
    encode(k);
    out += '=';
    encode(v);
  }
  return out;
}

}  // namespace vornix::net
