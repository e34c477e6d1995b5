/*
 * Walks one JSON text by recursive descent without building values, and records slices of the text
 * for the members the stream reader needs. A single cursor moves forward; each grammar method
 * leaves it just past what it accepted, and a failure is passed straight up until the whole scan
 * gives nothing. Special methods take over only on the way to the first choice's delta, while
 * other values are merely checked. Decoding a string slice is a separate later step that relies on
 * the scan having accepted it.
 */
#include "agent/engine/chunk_outline.hpp"

#include "base/utf8.hpp"

#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>

#include "agent/shared/json_text.hpp"
#include "base/ascii.hpp"

namespace vornix::agent {

namespace {

// A validating scanner over RFC 8259 JSON that agrees with nlohmann's parser on what it accepts:
// strict number grammar (floats that overflow are refused), \u escapes with paired surrogates,
// no raw control characters in strings. The input is valid UTF-8 already.
struct StopTable {
  // Marks the bytes that end a plain run inside a string: those below 0x20, the quote and the
  // backslash. Bytes from 0x80 up are not stops, so multi-byte UTF-8 text is passed over.
  bool stop[256] = {};
  constexpr StopTable() {
    for (int c = 0; c < 0x20; ++c) stop[c] = true;
    stop[static_cast<unsigned char>('"')] = stop[static_cast<unsigned char>('\\')] = true;
  }
  constexpr bool operator[](unsigned char c) const { return stop[c]; }
};
constexpr StopTable kStops;

class Scanner {
 public:
  explicit Scanner(std::string_view t) : t_(t) {}

  std::optional<ChunkOutline> run() {
    ChunkOutline outline;
    ws();
    if (peek() == '{') {
      outline.object = true;
      if (!top_object(outline)) return std::nullopt;
    } else if (!value(0)) {
      return std::nullopt;
    }
    ws();
    // Anything but whitespace after the value refuses the text, so "{} {}" yields nothing.
    if (i_ != t_.size()) return std::nullopt;
    return outline;
  }

 private:
  // The '\0' returned at the end matches no token, so truncated input falls into a failing branch
  // without a bounds check at each call.
  char peek() const { return i_ < t_.size() ? t_[i_] : '\0'; }
  void ws() {
    while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
  }
  bool literal(std::string_view word) {
    if (t_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  bool u4(unsigned& cp) {
    if (i_ + 4 > t_.size()) return false;
    cp = 0;
    for (int k = 0; k < 4; ++k) {
      int h = hex_digit_value(t_[i_ + k]);
      if (h < 0) return false;
      cp = cp * 16 + static_cast<unsigned>(h);
    }
    i_ += 4;
    return true;
  }
  // A string; `escaped` tells whether it held a backslash (its raw text then differs from its value).
  bool string(bool* escaped = nullptr) {
    ++i_;  // opening quote
    bool any_escape = false;
    for (;;) {
      // Plain bytes are the common case.
      while (i_ < t_.size() && !kStops[static_cast<unsigned char>(t_[i_])]) ++i_;
      if (i_ >= t_.size()) return false;
      char c = t_[i_];
      if (c == '"') {
        ++i_;
        if (escaped) *escaped = any_escape;
        return true;
      }
      if (c != '\\') return false;  // raw control character
      any_escape = true;
      ++i_;
      char e = peek();
      // Steps past the end when the text stops after a backslash; the '\0' then reaches the
      // default case, and nothing is read after that failure.
      ++i_;
      switch (e) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
          break;
        case 'u': {
          unsigned cp;
          if (!u4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low;
            if (!literal("\\u") || !u4(low) || low < 0xDC00 || low > 0xDFFF) return false;
          }
          break;
        }
        default:
          return false;
      }
    }
  }
  bool number() {
    std::size_t start = i_;
    bool is_float = false;
    if (peek() == '-') ++i_;
    // A leading zero ends the integer part: in "01" the scan stops before the 1, and the caller
    // refuses it because it expects a separator or the end.
    if (peek() == '0') {
      ++i_;
    } else if (peek() >= '1' && peek() <= '9') {
      while (peek() >= '0' && peek() <= '9') ++i_;
    } else {
      return false;
    }
    if (peek() == '.') {
      is_float = true;
      ++i_;
      if (!(peek() >= '0' && peek() <= '9')) return false;
      while (peek() >= '0' && peek() <= '9') ++i_;
    }
    if (peek() == 'e' || peek() == 'E') {
      is_float = true;
      ++i_;
      if (peek() == '+' || peek() == '-') ++i_;
      if (!(peek() >= '0' && peek() <= '9')) return false;
      while (peek() >= '0' && peek() <= '9') ++i_;
    }
    // Integers too large for 64 bits are read as floats; a float that overflows is refused.
    if (is_float || i_ - start > 18) {
      // Integers of up to 18 characters fit in 64 bits and skip this conversion. The "C" locale
      // keeps '.' as the decimal point whatever the process locale is, and the copy gives strtod_l
      // the terminating zero a slice lacks. For example, 1e400 becomes infinity and is refused.
      static locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
      std::string token(t_.substr(start, i_ - start));
      if (!std::isfinite(strtod_l(token.c_str(), nullptr, c_locale))) return false;
    }
    return true;
  }
  // `depth` is the nesting level of the enclosing container, 0 at the top; only an object or array
  // adds one.
  bool value(int depth) {
    ws();
    switch (peek()) {
      case '{': return object(depth + 1, nullptr);
      case '[': return array(depth + 1, nullptr);
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }
  // Reads a member name; `name` is its raw text (escapes left as written).
  bool key(std::string_view& name, bool& escaped) {
    ws();
    if (peek() != '"') return false;
    std::size_t start = i_ + 1;
    if (!string(&escaped)) return false;
    // The cursor is already past the closing quote, hence the extra 1: for "id" with its quote at
    // 0, start is 1, i_ is 4 and the slice is 2 long.
    name = t_.substr(start, i_ - 1 - start);
    ws();
    if (peek() != ':') return false;
    ++i_;
    return true;
  }
  // Generic object; `on_member` (when given) sees each member's name and reads its value itself.
  template <class F>
  bool members(int depth, F&& on_member) {
    // Bounds the recursion, so deeply nested input fails instead of exhausting the stack.
    if (depth > kMaxJsonDepth) return false;
    ++i_;
    ws();
    if (peek() == '}') {
      ++i_;
      return true;
    }
    for (;;) {
      std::string_view name;
      bool escaped;
      if (!key(name, escaped)) return false;
      if (!on_member(name, escaped)) return false;
      ws();
      if (peek() == ',') {
        ++i_;
        continue;
      }
      if (peek() == '}') {
        ++i_;
        return true;
      }
      return false;
    }
  }
  bool object(int depth, std::nullptr_t) {
    return members(depth, [&](std::string_view, bool) { return value(depth); });
  }
  // Generic array; `first` (when given) reads the first element itself.
  template <class F>
  bool elements(int depth, F&& first) {
    if (depth > kMaxJsonDepth) return false;
    ++i_;
    ws();
    if (peek() == ']') {
      ++i_;
      return true;
    }
    for (bool is_first = true;; is_first = false) {
      if (!(is_first ? first() : value(depth))) return false;
      ws();
      if (peek() == ',') {
        ++i_;
        continue;
      }
      if (peek() == ']') {
        ++i_;
        return true;
      }
      return false;
    }
  }
  bool array(int depth, std::nullptr_t) {
    return elements(depth, [&] { return value(depth); });
  }
  // A value whose raw text is wanted.
  bool captured(int depth, std::string_view& raw) {
    ws();
    // Taken after the whitespace, so the slice starts at the value's first character; strings keep
    // their quotes. An accepted value has at least one character, which is why an empty slice can
    // mean absent.
    std::size_t start = i_;
    if (!value(depth)) return false;
    raw = t_.substr(start, i_ - start);
    return true;
  }
  bool first_choice(int depth, ChunkOutline& o) {
    ws();
    if (peek() != '{') return value(depth);
    o.first_choice_object = true;
    return members(depth + 1, [&](std::string_view name, bool escaped) {
      if (escaped) o.needs_full = true;
      if (name == "finish_reason") return captured(depth + 1, o.finish_reason);
      if (name == "delta") return delta(depth + 1, o);
      return value(depth + 1);
    });
  }
  bool delta(int depth, ChunkOutline& o) {
    // A later "delta" replaces an earlier one.
    o.delta_object = false;
    o.content = o.reasoning = o.reasoning_details = o.tool_calls = {};
    ws();
    if (peek() != '{') return value(depth);
    o.delta_object = true;
    return members(depth + 1, [&](std::string_view name, bool escaped) {
      if (escaped) o.needs_full = true;
      if (name == "content") return captured(depth + 1, o.content);
      if (name == "reasoning") return captured(depth + 1, o.reasoning);
      if (name == "reasoning_details") return captured(depth + 1, o.reasoning_details);
      if (name == "tool_calls") return captured(depth + 1, o.tool_calls);
      return value(depth + 1);
    });
  }
  bool top_object(ChunkOutline& o) {
    return members(1, [&](std::string_view name, bool escaped) {
      // A later "choices" does not clear this flag: once set, it holds for the whole chunk.
      if (escaped || name == "vornix" || name == "error") o.needs_full = true;
      if (name == "usage") return captured(1, o.usage);
      if (name != "choices") return value(1);
      // A later "choices" replaces an earlier one, as in the full parse.
      o.choices_nonempty = o.first_choice_object = o.delta_object = false;
      o.finish_reason = o.content = o.reasoning = o.reasoning_details = o.tool_calls = {};
      ws();
      if (peek() != '[') return value(1);
      // The array is level 2, so the choice object is level 3 and its delta level 4. Later choices
      // are checked by value() but leave no trace in the outline.
      return elements(2, [&] {
        o.choices_nonempty = true;
        return first_choice(2, o);
      });
    });
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

}  // namespace

// The slices in the result point into `text`, which must outlive them.
std::optional<ChunkOutline> outline_chunk(std::string_view text) { return Scanner(text).run(); }

namespace {

unsigned hex4(std::string_view s) {
  unsigned v = 0;
  for (char c : s.substr(0, 4)) {
    v = v * 16 + static_cast<unsigned>(hex_digit_value(c));
  }
  return v;
}

}  // namespace

std::string decode_json_string(std::string_view raw) {
  // Drops the two quotes. `raw` must be a string's slice: an empty view makes substr throw, and a
  // null or number would lose characters.
  std::string_view body = raw.substr(1, raw.size() - 2);
  std::string out;
  // No escape grows when decoded: \n goes from two bytes to one, a surrogate pair from twelve to
  // four, so this one reservation suffices.
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size();) {
    std::size_t esc = body.find('\\', i);
    if (esc == std::string_view::npos) {
      out.append(body.substr(i));
      break;
    }
    out.append(body.substr(i, esc - i));
    char e = body[esc + 1];
    i = esc + 2;
    switch (e) {
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        unsigned cp = hex4(body.substr(i));
        i += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {  // the scanner checked that a low surrogate follows
          unsigned low = hex4(body.substr(i + 2));
          i += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        utf8::append(out, static_cast<char32_t>(cp));
        break;
      }
      default: out.push_back(e); break;  // '"', '\\', '/'
    }
  }
  return out;
}

}  // namespace vornix::agent
