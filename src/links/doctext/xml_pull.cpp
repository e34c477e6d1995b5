#include "links/doctext/xml_pull.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <utility>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "links/doctext/decode_text.hpp"
#include "links/doctext/read_stop.hpp"

namespace vornix::links {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Events between two looks at the read's stop check: the look takes a lock, an event far less.
constexpr std::size_t kStopCheckEvents = 4096;

// UTF-16 to UTF-8; false at an unpaired surrogate (its unit index in `bad`).
bool utf16_to_utf8(std::string_view bytes, bool little_endian, std::string& out, std::size_t& bad) {
  const std::size_t units = bytes.size() / 2;
  out.reserve(bytes.size() * 3 / 2);
  auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[2 * i]), b = static_cast<unsigned char>(bytes[2 * i + 1]);
    return little_endian ? (a | b << 8) : (a << 8 | b);
  };
  for (std::size_t i = 0; i < units; ++i) {
    char32_t u = unit(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      bad = i * 2;
      return false;
    }
    utf8::append(out, u);
  }
  if (bytes.size() % 2) {
    bad = bytes.size() - 1;
    return false;
  }
  return true;
}

// The single-byte and Korean encodings that parts are declared in besides UTF-8 and UTF-16, by the
// labels browsers know them by (ISO-8859-1 and ASCII are read as Windows-1252, as browsers do).
enum class Legacy { windows_1252, euc_kr };

std::optional<Legacy> legacy_encoding(std::string_view name) {
  static constexpr std::string_view kWindows1252[] = {
      "ansi_x3.4-1968", "ascii",        "cp1252",   "cp819",      "csisolatin1",     "ibm819", "iso-8859-1",
      "iso-ir-100",     "iso8859-1",    "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1",     "latin1",
      "us-ascii",       "windows-1252", "x-cp1252"};
  static constexpr std::string_view kEucKr[] = {"cseuckr",  "csksc56011987",  "euc-kr",         "iso-ir-149",
                                                "korean",   "ks_c_5601-1987", "ks_c_5601-1989", "ksc5601",
                                                "ksc_5601", "windows-949",    "cp949",          "x-windows-949"};
  if (std::find(std::begin(kWindows1252), std::end(kWindows1252), name) != std::end(kWindows1252))
    return Legacy::windows_1252;
  if (std::find(std::begin(kEucKr), std::end(kEucKr), name) != std::end(kEucKr)) return Legacy::euc_kr;
  return std::nullopt;
}

// Windows-1252 to UTF-8: bytes 0x80-0x9F by the code page's table, the others as Latin-1.
std::string windows_1252_to_utf8(std::string_view bytes) {
  static constexpr char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                         0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                         0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                         0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  // Sized first: a part of high bytes grows to three times its size, and growing by doubling would
  // copy it over and over.
  std::size_t size = 0;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    size += b < 0x80 ? 1 : b < 0xA0 && kHigh[b - 0x80] > 0x7FF ? 3 : 2;
  }
  std::string out;
  out.reserve(size);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) out += c;
    else utf8::append(out, b < 0xA0 ? kHigh[b - 0x80] : char32_t{b});
  }
  return out;
}

// A part past the reader's bound: a token larger than the window, or a part not in UTF-8 (converted
// whole) larger than it.
XmlFault too_large_fault() {
  return XmlFault{
      false,
      "too large to read (a tag, a text or a part not in UTF-8 over " + std::to_string(kMaxXmlWindow >> 20) + " MB)",
      true};
}

// The value of the pseudo-attribute `encoding` in an XML declaration, if any.
std::optional<std::string_view> declared_encoding(std::string_view s) {
  if (!s.starts_with("<?xml") || s.size() < 6 || !is_space(s[5])) return std::nullopt;
  const std::size_t end = s.find("?>");
  const std::string_view decl = s.substr(0, end);
  const std::size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t p = at + 8;
  while (p < decl.size() && is_space(decl[p])) ++p;
  if (p >= decl.size() || decl[p] != '=') return std::nullopt;
  ++p;
  while (p < decl.size() && is_space(decl[p])) ++p;
  if (p >= decl.size() || (decl[p] != '"' && decl[p] != '\'')) return std::nullopt;
  const char q = decl[p++];
  const std::size_t close = decl.find(q, p);
  if (close == std::string_view::npos) return std::nullopt;
  return decl.substr(p, close - p);
}

// Where a piece of the text from `at` to the end of `in` may end: before a character cut by the
// end, and before a CR that may be the first half of a CR LF. `at` when nothing can be given.
std::size_t whole_text_end(std::string_view in, std::size_t at) {
  std::size_t end = in.size(), back = 0;
  while (end > at && back < 3 && (static_cast<unsigned char>(in[end - 1]) & 0xC0) == 0x80) --end, ++back;
  if (end > at) {
    const auto lead = static_cast<unsigned char>(in[end - 1]);
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length <= back + 1) end += back;  // the last character is whole
    else --end;
  }
  if (end > at && in[end - 1] == '\r') --end;
  return end;
}

}  // namespace

XmlPull::XmlPull(std::string_view bytes) : in_(bytes) {}

XmlPull::XmlPull(Reader read, std::size_t window)
    : read_(std::move(read)), window_size_(std::max<std::size_t>(window, 1)), exhausted_(false) {}

XmlFault XmlPull::fault(std::string what, std::size_t at, bool decoding) const {
  return XmlFault{decoding, what + " at byte " + std::to_string(base_ + at)};
}

bool XmlPull::refill(std::size_t keep_from) {
  if (exhausted_) return false;
  // The names of open elements still in the window are copied before their bytes move.
  for (std::size_t i = held_names_.size(); i < open_.size(); ++i) {
    held_names_.emplace_back(open_[i]);
    open_[i] = held_names_.back();
  }
  const std::size_t keep = in_.size() - keep_from;
  if (keep > 0 && keep_from > 0) std::memmove(window_.data(), window_.data() + keep_from, keep);
  base_ += keep_from;
  pos_ -= std::min(pos_, keep_from);
  if (window_.size() < window_size_) window_.resize(window_size_);
  if (keep == window_.size()) {  // one token fills the window
    if (window_.size() >= kMaxXmlWindow) {
      // Read in pieces, a document is walked in bounded memory: a larger token (or a whole UTF-16 or
      // legacy-encoded document) fails here, and the caller's loop finds the fault.
      setup_fault_ = too_large_fault();
      exhausted_ = true;
      return true;
    }
    window_.resize(std::min(window_.size() * 2, kMaxXmlWindow));
  }
  std::size_t got = keep;
  while (got < window_.size()) {
    const std::size_t n = read_(window_.data() + got, window_.size() - got);
    if (n == 0) {
      exhausted_ = true;
      break;
    }
    got += n;
  }
  in_ = std::string_view(window_.data(), got);
  return true;
}

bool XmlPull::prepare() {
  prepared_ = true;
  if (read_) {
    // The byte-order mark and the declaration are looked at whole; UTF-16 is converted whole.
    refill(0);
    while (!exhausted_ && in_.size() < 4) refill(0);  // room for any byte-order mark
    const auto declaration_cut = [this] {
      const std::string_view text = in_.starts_with("\xEF\xBB\xBF") ? in_.substr(3) : in_;
      return text.size() < 6 || (text.starts_with("<?xml") && text.find("?>") == std::string_view::npos);
    };
    while (!exhausted_ && declaration_cut()) refill(0);
    const bool utf16 = in_.starts_with("\xFF\xFE") || in_.starts_with("\xFE\xFF") ||
                       in_.starts_with(std::string_view("<\0?\0", 4)) || in_.starts_with(std::string_view("\0<\0?", 4));
    while (utf16 && !setup_fault_ && refill(0)) {
    }
    if (setup_fault_) return false;
  }
  std::optional<bool> utf16_le;
  std::size_t skip = 0;
  bool bom = false;
  if (in_.starts_with("\xEF\xBB\xBF")) {
    skip = 3, bom = true;
  } else if (in_.starts_with("\xFF\xFE")) {
    utf16_le = true, skip = 2;
  } else if (in_.starts_with("\xFE\xFF")) {
    utf16_le = false, skip = 2;
  } else if (in_.starts_with(std::string_view("<\0?\0", 4))) {
    utf16_le = true;
  } else if (in_.starts_with(std::string_view("\0<\0?", 4))) {
    utf16_le = false;
  }
  // A part converted whole is held twice, as it came and as UTF-8 (up to three times its size): it
  // keeps within the bound that a part read in pieces keeps within.
  const auto too_large_to_convert = [this] {
    if (in_.size() <= kMaxXmlWindow) return false;
    setup_fault_ = too_large_fault();
    return true;
  };
  if (utf16_le) {
    if (too_large_to_convert()) return false;
    std::size_t bad = 0;
    if (!utf16_to_utf8(in_.substr(skip), *utf16_le, converted_, bad)) {
      setup_fault_ = fault("invalid UTF-16", skip + bad, true);
      return false;
    }
    in_ = converted_;
    skip = 0;
  }
  if (read_ && skip > 0) {
    // The window keeps starting at in_ (refill moves bytes within it).
    std::memmove(window_.data(), window_.data() + skip, in_.size() - skip);
    in_ = std::string_view(window_.data(), in_.size() - skip);
    skip = 0;
  }
  in_ = in_.substr(skip);
  if (auto enc = declared_encoding(in_)) {
    const std::string name = ascii_lower(*enc);
    const bool ok = name == "utf-8" || name == "utf8" || name == "utf-16" || name == "utf-16le" || name == "utf-16be";
    // A byte-order mark wins over the declaration.
    const bool marked = bom || utf16_le;
    const auto legacy = legacy_encoding(name);
    if (!ok && !marked && !legacy) {
      setup_fault_ = XmlFault{true, "unsupported encoding \"" + std::string(*enc) +
                                        "\" (only UTF-8, UTF-16, Windows-1252 and EUC-KR are read)"};
      return false;
    }
    if (!ok && !marked) {
      // Converted whole, as UTF-16 is.
      while (read_ && !setup_fault_ && refill(0)) {}
      if (setup_fault_ || too_large_to_convert()) return false;
      converted_ = *legacy == Legacy::euc_kr ? decode_cp949(in_) : windows_1252_to_utf8(in_);
      in_ = converted_;
    }
  }
  return true;
}

bool XmlPull::scan_attribute(std::size_t& p, std::string_view& key, std::string_view& value) const {
  const char* const a = attrs_.data();
  const std::size_t n = attrs_.size();
  while (p < n && is_space(a[p])) ++p;
  if (p >= n) return false;
  const std::size_t n0 = p;
  while (p < n && !is_space(a[p]) && a[p] != '=') ++p;
  key = std::string_view(a + n0, p - n0);
  while (p < n && is_space(a[p])) ++p;
  if (p >= n || a[p] != '=') return false;
  ++p;
  while (p < n && is_space(a[p])) ++p;
  if (p >= n || (a[p] != '"' && a[p] != '\'')) return false;
  const char q = a[p++];
  const void* close = std::memchr(a + p, q, n - p);
  if (!close) return false;
  const auto end = static_cast<std::size_t>(static_cast<const char*>(close) - a);
  value = std::string_view(a + p, end - p);
  p = end + 1;
  return true;
}

std::optional<std::string_view> XmlPull::attribute(std::string_view name) const {
  std::size_t p = 0;
  std::string_view key, value;
  while (scan_attribute(p, key, value))
    if (key == name) return value;
  return std::nullopt;
}

std::optional<std::string_view> XmlPull::attribute(const XmlNamespace& ns, std::string_view local) const {
  std::size_t p = 0;
  std::string_view key, value;
  while (scan_attribute(p, key, value)) {
    const std::string_view prefix = prefix_of(key);
    if (prefix.empty() || key.size() - prefix.size() - 1 != local.size() || !key.ends_with(local)) continue;
    if (prefix == "xmlns") continue;
    if (ns.matches(resolve(prefix))) return value;
  }
  return std::nullopt;
}

bool XmlPull::in_uncached(const XmlNamespace& ns, std::string_view prefix) const {
  cached_in_ = ns.matches(resolve(prefix));
  cached_ns_ = &ns;
  cached_prefix_.assign(prefix);
  return cached_in_;
}

std::string_view XmlPull::resolve(std::string_view prefix) const {
  if (prefix == "xml") return "http://www.w3.org/XML/1998/namespace";
  if (innermost_.empty()) return {};
  const auto it = innermost_.find(prefix);
  return it == innermost_.end() ? std::string_view() : std::string_view(bindings_[it->second].uri);
}

bool XmlPull::declare_namespaces(std::size_t depth) {
  std::size_t p = 0;
  std::string_view key, value;
  while (scan_attribute(p, key, value)) {
    std::string_view prefix;
    if (key == "xmlns") prefix = {};
    else if (key.starts_with("xmlns:") && key.size() > 6) prefix = key.substr(6);
    else continue;
    if (bindings_.size() >= kMaxXmlBindings) return false;
    const std::size_t index = bindings_.size();
    auto [it, fresh] = innermost_.try_emplace(std::string(prefix), index);
    const std::size_t hides = fresh ? kNone : std::exchange(it->second, index);
    bindings_.push_back({std::string(prefix), xml_unescape(value), depth, hides});
    forget_cached(prefix);
  }
  return true;
}

void XmlPull::end_scope() {
  while (!bindings_.empty() && bindings_.back().depth > open_.size()) {
    const Binding& b = bindings_.back();
    if (b.hides == kNone) innermost_.erase(b.prefix);
    else innermost_.find(b.prefix)->second = b.hides;
    forget_cached(b.prefix);
    bindings_.pop_back();
  }
}

void XmlPull::normalise_line_ends() {
  if (!std::memchr(text_.data(), '\r', text_.size())) return;
  normalised_.clear();
  normalised_.reserve(text_.size());
  for (std::size_t i = 0; i < text_.size(); ++i) {
    if (text_[i] != '\r') {
      normalised_ += text_[i];
      continue;
    }
    normalised_ += '\n';
    if (i + 1 < text_.size() && text_[i + 1] == '\n') ++i;
  }
  text_ = normalised_;
}

namespace {

// The next "<" or "&" from `from` (find_first_of would call memchr once per byte).
std::size_t find_markup(std::string_view s, std::size_t from) {
  for (std::size_t i = from; i < s.size(); ++i)
    if (s[i] == '<' || s[i] == '&') return i;
  return std::string_view::npos;
}

// The same, telling on the way whether the text before it holds a CR (line ends to normalise).
std::size_t find_markup(std::string_view s, std::size_t from, bool& cr) {
  bool seen = false;
  for (std::size_t i = from; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '<' || c == '&') {
      cr = seen;
      return i;
    }
    seen |= c == '\r';
  }
  cr = seen;
  return std::string_view::npos;
}

}  // namespace

std::expected<std::optional<XmlEvent>, XmlFault> XmlPull::declaration(std::size_t at) {
  const std::string_view s = in_;
  if (s.compare(at, 9, "<![CDATA[") == 0) {
    const std::size_t end = s.find("]]>", at + 9);
    if (end == std::string_view::npos) return std::unexpected(fault("unclosed CDATA section", at));
    text_ = s.substr(at + 9, end - at - 9);
    pos_ = end + 3;
    if (!utf8::is_valid(text_)) return std::unexpected(fault("invalid UTF-8 in CDATA", at + 9, true));
    normalise_line_ends();
    return XmlEvent::cdata;
  }
  if (s.compare(at, 4, "<!--") == 0) {
    const std::size_t end = s.find("-->", at + 4);
    if (end == std::string_view::npos) return std::unexpected(fault("unclosed comment", at));
    pos_ = end + 3;
    return std::nullopt;
  }
  if (s.compare(at, 2, "<?") == 0) {
    const std::size_t end = s.find("?>", at + 2);
    if (end == std::string_view::npos) return std::unexpected(fault("unclosed processing instruction", at));
    pos_ = end + 2;
    return std::nullopt;
  }
  if (s.compare(at, 9, "<!DOCTYPE") == 0) {
    // Skipped whole, internal subset included; nothing in it is read.
    std::size_t p = at + 9;
    int brackets = 0;
    char quote = 0;
    for (; p < s.size(); ++p) {
      const char c = s[p];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++brackets;
      } else if (c == ']') {
        if (brackets > 0) --brackets;
      } else if (c == '>' && brackets == 0) {
        break;
      }
    }
    if (p >= s.size()) return std::unexpected(fault("unclosed document type declaration", at));
    pos_ = p + 1;
    return std::nullopt;
  }
  return std::unexpected(fault("unknown markup declaration", at));
}

namespace {

// Bytes that end an element name, and bytes the attribute scan has to look at.
struct ByteSet {
  bool in[256] = {};
  constexpr ByteSet(std::string_view bytes) {
    for (const char c : bytes) in[static_cast<unsigned char>(c)] = true;
  }
  bool operator()(char c) const { return in[static_cast<unsigned char>(c)]; }
};
constexpr ByteSet kNameEnd(std::string_view(" \t\n\r>/<"));
constexpr ByteSet kInTag(std::string_view("\"'<>"));

// Whether a tag's attributes may declare a namespace (a quick look for "xmlns": most tags have
// neither an "x" nor a declaration).
bool has_xmlns(std::string_view attrs) {
  const char* p = attrs.data();
  const char* const end = p + attrs.size();
  while (end - p >= 5) {
    p = static_cast<const char*>(std::memchr(p, 'x', static_cast<std::size_t>(end - p - 4)));
    if (!p) return false;
    if (std::memcmp(p + 1, "mlns", 4) == 0) return true;
    ++p;
  }
  return false;
}

}  // namespace

std::optional<XmlEvent> XmlPull::element_tag(std::size_t at) {
  const auto bad = [this](XmlFault f) {
    tag_fault_ = std::move(f);
    return std::nullopt;
  };
  const std::string_view s = in_;
  const std::size_t size = s.size();
  const bool closing = at + 1 < size && s[at + 1] == '/';
  std::size_t p = at + (closing ? 2 : 1);
  const std::size_t n0 = p;
  while (p < size && !kNameEnd(s[p])) ++p;
  if (p == n0) return bad(fault("element name expected", at));
  name_ = s.substr(n0, p - n0);
  if (closing) {
    while (p < size && is_space(s[p])) ++p;
    if (p >= size || s[p] != '>') return bad(fault("malformed end tag", at));
    if (open_.empty()) return bad(fault("end tag </" + std::string(name_) + "> without a start tag", at));
    if (open_.back() != name_) {
      return bad(
          fault("end tag </" + std::string(name_) + "> does not match <" + std::string(open_.back()) + ">", at));
    }
    open_.pop_back();
    if (held_names_.size() > open_.size()) held_names_.pop_back();
    pos_ = p + 1;
    scope_ends_ = !bindings_.empty() && bindings_.back().depth > open_.size();
    return XmlEvent::end;
  }
  // Attributes run to the first ">" outside a quoted value.
  const std::size_t a0 = p;
  while (p < size) {
    while (p < size && !kInTag(s[p])) ++p;
    if (p >= size) break;
    const char c = s[p];
    if (c == '"' || c == '\'') {
      const void* close = std::memchr(s.data() + p + 1, c, size - p - 1);
      p = close ? static_cast<std::size_t>(static_cast<const char*>(close) - s.data()) + 1 : size;
    } else if (c == '<') {
      return bad(fault("\"<\" inside a tag", p));
    } else {
      break;  // ">"
    }
  }
  if (p >= size) return bad(fault("unclosed tag <" + std::string(name_) + ">", at));
  const bool empty = p > a0 && s[p - 1] == '/';
  // Past a bound the read ends here: reading on would give the same fault.
  const auto past_bound = [&](std::string what) {
    XmlFault f = fault(std::move(what), at);
    f.bound = true;
    return bad(std::move(f));
  };
  if (open_.size() >= kMaxXmlDepth) {
    return past_bound("too deeply nested to read (elements more than " + std::to_string(kMaxXmlDepth) +
                      " levels deep)");
  }
  attrs_ = s.substr(a0, p - a0 - (empty ? 1 : 0));
  pos_ = p + 1;
  // A declaration scopes over the element itself: depth counts it as open.
  if (has_xmlns(attrs_) && !declare_namespaces(open_.size() + 1)) {
    return past_bound("too many namespace declarations to read (more than " + std::to_string(kMaxXmlBindings) +
                      " in scope)");
  }
  if (empty) {
    scope_ends_ = !bindings_.empty() && bindings_.back().depth > open_.size();
    return XmlEvent::empty;
  }
  open_.push_back(name_);
  return XmlEvent::start;
}

std::expected<XmlEvent, XmlFault> XmlPull::next() {
  // Comments and processing instructions loop back here; iterate instead of recursing.
  if (scope_ends_) {
    end_scope();
    scope_ends_ = false;
  }
  while (true) {
    if (!prepared_ && !prepare()) return std::unexpected(*setup_fault_);
    if (setup_fault_) return std::unexpected(*setup_fault_);
    if (until_stop_check_-- == 0) {
      until_stop_check_ = kStopCheckEvents;
      if (read_stopped()) {
        setup_fault_ = fault(kReadStoppedText, pos_);
        setup_fault_->bound = true;
        return std::unexpected(*setup_fault_);
      }
    }
    // Reading in pieces, a token that fails or runs to the end of the window is tried again with
    // more of the document after it (failing the same way once the document is all read).
    if (pos_ >= in_.size()) {
      if (refill(pos_)) continue;
      // Cut short (a sheet mid-cell, a document inside a run of text): what it holds is not all there.
      if (!open_.empty())
        return std::unexpected(fault("the XML ends inside <" + std::string(open_.back()) + ">", pos_));
      return XmlEvent::eof;
    }
    const char c = in_[pos_];
    if (c == '<') {
      // Markup other than element tags starts "<!" or "<?": one look at the second byte spares the
      // element tags (nearly every tag) the comparisons of declaration().
      const char second = pos_ + 1 < in_.size() ? in_[pos_ + 1] : '\0';
      if (second != '!' && second != '?') {
        if (const auto ev = element_tag(pos_)) return *ev;
        if (!tag_fault_->bound && refill(pos_)) continue;
        return std::unexpected(std::move(*tag_fault_));
      }
      auto r = declaration(pos_);
      if (!r) {
        // Invalid UTF-8 in a whole CDATA section is a fault wherever the window ends.
        if (!r.error().decoding && refill(pos_)) continue;
        return std::unexpected(std::move(r.error()));
      }
      if (*r) return **r;
      continue;  // a comment, processing instruction or declaration: nothing to report
    }
    if (c == '&') {
      const std::size_t at = pos_;
      const std::size_t semi = in_.find(';', at + 1);
      const std::size_t stop = find_markup(in_, at + 1);
      if (semi == std::string_view::npos || (stop != std::string_view::npos && stop < semi) || semi == at + 1) {
        if (refill(at)) continue;
        return std::unexpected(fault("malformed reference", at));
      }
      text_ = in_.substr(at + 1, semi - at - 1);
      pos_ = semi + 1;
      if (!utf8::is_valid(text_)) return std::unexpected(fault("invalid UTF-8 in a reference", at, true));
      return XmlEvent::reference;
    }
    const std::size_t at = pos_;
    bool cr = false;
    std::size_t end = find_markup(in_, at, cr);
    if (end == std::string_view::npos) {
      const std::size_t piece =
          text_in_pieces_ && !exhausted_ && in_.size() - at >= window_size_ / 2 ? whole_text_end(in_, at) : at;
      if (piece > at) {
        end = piece;
      } else {
        if (refill(at)) continue;  // the text may go on
        end = in_.size();
      }
    }
    text_ = in_.substr(at, end - at);
    pos_ = end;
    if (!utf8::is_valid(text_)) {
      std::size_t bad = at;
      while (bad < end) {
        const auto st = utf8::decode_at(in_.substr(0, end), bad);
        if (!st.valid) break;
        bad += st.length;
      }
      return std::unexpected(fault("invalid UTF-8 in text", bad, true));
    }
    if (cr) normalise_line_ends();
    return XmlEvent::text;
  }
}

void append_reference(std::string& out, std::string_view body, HexMark mark) {
  if (body == "amp") out += '&';
  else if (body == "lt") out += '<';
  else if (body == "gt") out += '>';
  else if (body == "quot") out += '"';
  else if (body == "apos") out += '\'';
  else if (body.size() > 1 && body[0] == '#') {
    const bool hex = body[1] == 'x' || (mark == HexMark::either && body[1] == 'X');
    const std::string_view digits = body.substr(hex ? 2 : 1);
    std::uint32_t v = 0;
    const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, hex ? 16 : 10);
    if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return;
    if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return;
    utf8::append(out, static_cast<char32_t>(v));
  }
}

std::string xml_unescape(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '&') {
      const auto semi = raw.find(';', i + 1);
      if (semi != std::string_view::npos && semi - i <= 12) {
        append_reference(out, raw.substr(i + 1, semi - i - 1));
        i = semi;
        continue;
      }
    }
    if (c == '\r' || c == '\n' || c == '\t') {
      if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      out += ' ';
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace vornix::links
