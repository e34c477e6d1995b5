#include "agent/tools/line_search.hpp"

#include <re2/filtered_re2.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "agent/tools/file_text.hpp"
#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace vornix::agent::tools {

namespace {

constexpr std::size_t kMaxHitChars = 240;
constexpr std::size_t kNone = std::string_view::npos;
// More strings than this to look for costs more than letting the expression read the file.
constexpr std::size_t kMaxNeedles = 8;
// Shorter strings are found on nearly every line and sort out nothing.
constexpr int kMinNeedleBytes = 3;

RE2::Options quiet() {
  RE2::Options o;
  o.set_log_errors(false);
  return o;
}

// Whether a pattern may behave differently inside a whole file than on one line: text anchors
// (\A, \z) and a switch of the multi-line flag. Such patterns are tested line by line only.
bool needs_line_by_line(std::string_view pattern) {
  if (pattern.find("\\A") != std::string_view::npos || pattern.find("\\z") != std::string_view::npos) return true;
  for (std::size_t at = pattern.find("(?"); at != std::string_view::npos; at = pattern.find("(?", at + 2)) {
    for (std::size_t i = at + 2; i < pattern.size() && pattern[i] != ')' && pattern[i] != ':'; ++i)
      if (pattern[i] == 'm') return true;
  }
  return false;
}

// Bytes of source text and prose from the most to the least common (letters of both cases
// together); a byte not listed is rarer than all of them.
constexpr std::string_view kCommonBytes = " etsrnoiadl\ncp:u\")(_hm;f,.g/v=wxkb{}y><0-&1\\+q'#j[]z2*!4|6385`?97%$@~^\t";

std::size_t commonness(unsigned char b) {
  const auto at = kCommonBytes.find(ascii_lower(static_cast<char>(b)));
  return at == std::string_view::npos ? 0 : kCommonBytes.size() - at;
}

bool is_letter(unsigned char b) { return (b | 0x20) >= 'a' && (b | 0x20) <= 'z'; }

// Characters that no other character lower-cases to: a needle may hold them as they are.
bool caseless(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3000 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7FF);
}

}  // namespace

// A string to look for: with `fold`, ASCII letters of either case (the prefilter's strings are
// lower-cased); `rare` is the byte looked for first.
struct LineSearch::Needle {
  std::string bytes;
  bool fold = false;
  std::size_t rare = 0;

  Needle(std::string b, bool f) : bytes(std::move(b)), fold(f) {
    for (std::size_t i = 1; i < bytes.size(); ++i)
      if (commonness(static_cast<unsigned char>(bytes[i])) < commonness(static_cast<unsigned char>(bytes[rare])))
        rare = i;
  }

  bool at(std::string_view text, std::size_t start) const {
    if (!fold) return std::memcmp(text.data() + start, bytes.data(), bytes.size()) == 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const auto t = static_cast<unsigned char>(text[start + i]), n = static_cast<unsigned char>(bytes[i]);
      if (t != n && !(is_letter(n) && (t | 0x20) == n)) return false;
    }
    return true;
  }

  // The first place at or after `from` where the needle starts, or kNone.
  std::size_t find(std::string_view text, std::size_t from) const {
    const std::size_t n = bytes.size();
    if (text.size() < n || from > text.size() - n) return kNone;
    const auto b = static_cast<unsigned char>(bytes[rare]);
    const bool either_case = fold && is_letter(b);
    const std::size_t end = text.size() - n + rare + 1;  // past the last place the rare byte may be
    for (std::size_t pos = from + rare; pos < end;) {
      const std::size_t hit = either_case ? find_either_case(text, pos, end, b) : find_byte(text, pos, end, b);
      if (hit == kNone) return kNone;
      if (at(text, hit - rare)) return hit - rare;
      pos = hit + 1;
    }
    return kNone;
  }

  static std::size_t find_byte(std::string_view text, std::size_t pos, std::size_t end, unsigned char b) {
    const void* p = std::memchr(text.data() + pos, b, end - pos);
    return p ? static_cast<std::size_t>(static_cast<const char*>(p) - text.data()) : kNone;
  }

  // `lower` is a lower-case ASCII letter; setting bit 0x20 maps only its two cases onto it.
  static std::size_t find_either_case(std::string_view text, std::size_t pos, std::size_t end, unsigned char lower) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
#if defined(__SSE2__)
    const __m128i want = _mm_set1_epi8(static_cast<char>(lower)), bit = _mm_set1_epi8(0x20);
    for (; pos + 16 <= end; pos += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + pos));
      const int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(v, bit), want));
      if (mask) return pos + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    }
#endif
    for (; pos < end; ++pos)
      if ((s[pos] | 0x20) == lower) return pos;
    return kNone;
  }
};

LineSearch::LineSearch(std::string_view pattern) : pattern_(pattern), line_(pattern, quiet()) {
  if (!line_.ok()) return;
  if (!needs_line_by_line(pattern)) {
    whole_ = std::make_unique<RE2>("(?m)" + pattern_, quiet());
    if (!whole_->ok()) whole_.reset();
  }
  // A plain string (no character RE2 reads as syntax, no line break) matches exactly where its
  // bytes stand, unless it holds U+FFFD, which a bad byte of the file becomes only when decoded.
  if (!pattern.empty() && pattern.find_first_of("\\.+*?()|[]{}^$\r\n") == std::string_view::npos &&
      pattern.find("\xEF\xBF\xBD") == std::string_view::npos) {
    needles_.emplace_back(pattern_, false);
    literal_ = true;
    return;
  }
  // The prefilter's strings are lower-cased: a line that matches holds one of them, in some mix
  // of letter cases. It lower-cases with Unicode's tables, so it is only followed where that is
  // ASCII's letter case or no case at all.
  re2::FilteredRE2 filter(kMinNeedleBytes);
  int id = 0;
  if (filter.Add(pattern_, quiet(), &id) != RE2::NoError) return;
  std::vector<std::string> atoms;
  filter.Compile(&atoms);
  std::vector<int> passing;
  filter.AllPotentials({}, &passing);
  if (!passing.empty() || atoms.empty() || atoms.size() > kMaxNeedles) return;  // nothing every match holds
  bool kelvin = false, long_s = false;
  for (const auto& atom : atoms) {
    for (std::size_t pos = 0; pos < atom.size();) {
      const auto step = utf8::decode_at(atom, pos);
      if (step.value >= 0x80 && !caseless(step.value)) return;
      kelvin |= step.value == 'k';
      long_s |= step.value == 's';
      pos += step.length;
    }
  }
  for (auto& atom : atoms) needles_.emplace_back(std::move(atom), true);
  // Two letters outside ASCII lower-case to ASCII ones: the Kelvin sign to k, the long s to s.
  if (kelvin) needles_.emplace_back("\xE2\x84\xAA", false);
  if (long_s) needles_.emplace_back("\xC5\xBF", false);
}

LineSearch::LineSearch(const LineSearch& other)
    : pattern_(other.pattern_),
      line_(other.pattern_, quiet()),
      whole_(other.whole_ ? std::make_unique<RE2>(other.whole_->pattern(), quiet()) : nullptr),
      needles_(other.needles_),
      literal_(other.literal_) {}

LineSearch::~LineSearch() = default;

namespace {

void add(FileHits& hits, std::size_t keep, std::size_t line_no, std::string_view line) {
  ++hits.total;
  if (hits.shown.size() < keep)
    hits.shown.push_back(std::to_string(line_no) + ": " + std::string(utf8::first_chars(line, kMaxHitChars)));
}

}  // namespace

FileHits LineSearch::search(std::string_view bytes, std::size_t keep) const {
  FileHits hits;
  if (bytes.empty()) return hits;
  if (!needles_.empty()) {
    search_candidates(bytes, keep, hits);
    return hits;
  }
  if (utf8::is_valid(bytes)) {
    search_whole(bytes, keep, hits);
  } else {
    search_whole(utf8::decode_lossy(bytes), keep, hits);
  }
  return hits;
}

void LineSearch::search_whole(std::string_view text, std::size_t keep, FileHits& hits) const {
  if (!whole_) {
    auto lines = text_lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (RE2::PartialMatch(lines[i], line_)) add(hits, keep, i + 1, lines[i]);
    return;
  }
  std::string normalised;
  // Lines end at "\n"; a "\r" before it is not part of the line, so "x$" must match "x\r\n".
  if (text.find("\r\n") != std::string_view::npos) {
    normalised.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
      if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) normalised += text[i];
    text = normalised;
  }
  // Find where the pattern could match at all, then test just that line on its own (a match
  // across a line break proves nothing); the next search starts at the next line.
  std::size_t pos = 0;
  std::size_t line_no = 1, counted_to = 0;
  while (pos <= text.size()) {
    re2::StringPiece m;
    if (!whole_->Match(text, pos, text.size(), RE2::UNANCHORED, &m, 1)) break;
    std::size_t start = static_cast<std::size_t>(m.data() - text.data());
    if (start >= text.size() && text.back() == '\n') break;  // no line after a final break
    std::size_t ls = start == 0 ? kNone : text.rfind('\n', start - 1);
    ls = ls == kNone ? 0 : ls + 1;
    std::size_t le = text.find('\n', start);
    if (le == kNone) le = text.size();
    std::string_view line = text.substr(ls, le - ls);
    if (RE2::PartialMatch(line, line_)) {
      // Line numbers are counted only while hit lines are still kept.
      if (hits.shown.size() < keep) {
        line_no += static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted_to),
                                                       text.begin() + static_cast<std::ptrdiff_t>(ls), '\n'));
        counted_to = ls;
      }
      add(hits, keep, line_no, line);
    }
    if (le >= text.size()) break;
    pos = le + 1;
  }
}

void LineSearch::search_candidates(std::string_view bytes, std::size_t keep, FileHits& hits) const {
  // Where each needle is next found at or after the current line (kNone: nowhere further).
  std::array<std::size_t, kMaxNeedles + 2> next;
  for (std::size_t i = 0; i < needles_.size(); ++i) next[i] = needles_[i].find(bytes, 0);
  std::size_t from = 0, line_no = 1, counted_to = 0;
  std::string decoded;
  while (from < bytes.size()) {
    std::size_t at = kNone;
    for (std::size_t i = 0; i < needles_.size(); ++i) {
      if (next[i] != kNone && next[i] < from) next[i] = needles_[i].find(bytes, from);
      at = std::min(at, next[i]);
    }
    if (at == kNone) break;
    // `from` is always the start of a line.
    const void* nl = at > from ? ::memrchr(bytes.data() + from, '\n', at - from) : nullptr;
    const std::size_t ls = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - bytes.data()) + 1 : from;
    const void* end = std::memchr(bytes.data() + at, '\n', bytes.size() - at);
    const std::size_t le = end ? static_cast<std::size_t>(static_cast<const char*>(end) - bytes.data()) : bytes.size();
    std::string_view line = bytes.substr(ls, le - ls);
    if (le < bytes.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    bool match;
    if (utf8::is_valid(line)) {
      match = literal_ || RE2::PartialMatch(line, line_);
    } else {
      decoded = utf8::decode_lossy(line);
      line = decoded;
      match = RE2::PartialMatch(line, line_);
    }
    if (match) {
      if (hits.shown.size() < keep) {
        line_no += static_cast<std::size_t>(std::count(bytes.begin() + static_cast<std::ptrdiff_t>(counted_to),
                                                       bytes.begin() + static_cast<std::ptrdiff_t>(ls), '\n'));
        counted_to = ls;
      }
      add(hits, keep, line_no, line);
    }
    from = le + 1;
  }
}

}  // namespace vornix::agent::tools
