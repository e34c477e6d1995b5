/*
 * Reads JSON by moving one position forward through the text, with no token list in between.
 * Callers peek at the next byte, which also skips white space, and then call the reading method
 * that fits it; the number, literal and string readers rely on that peek and skip nothing
 * themselves. Containers are walked by asking for the next key or element until the answer is
 * false. Any failure throws, and the position at that moment supplies the line and column, so the
 * order in which bytes are taken is part of the error text.
 */
#include "base/strict_json.hpp"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace vornix::strict_json {
namespace {

bool is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// A found string as the messages show it: quoted, with its special characters escaped.
std::string quoted_for_message(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[16];
          auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(c), 16);
          out += "\\u{";
          out.append(buf, end);
          out += '}';
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string number_found(const Number& n) {
  switch (n.kind) {
    case Number::Kind::u64: return "integer `" + std::to_string(n.u) + "`";
    case Number::Kind::i64: return "integer `" + std::to_string(n.i) + "`";
    case Number::Kind::f64: break;
  }
  return "floating point `" + float_text(n.f) + "`";
}

}  // namespace

std::string float_text(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  std::string out;
  if (std::signbit(d)) out += '-';
  // The sign is already written, which also keeps it for negative zero: -0.0 gives "-0.0".
  d = std::fabs(d);
  if (d == 0) return out + "0.0";
  char buf[64];
  // Without a precision to_chars gives the fewest digits that read back as the same double; the
  // code below only moves the decimal point.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp = 0;
  // from_chars rejects a leading '+', so it is stepped over; a '-' is accepted.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  // digits = d1 d2 ... dn with value 0.d1...dn * 10^(exp+1)
  int point = exp + 1;
  // 1.5e-7 has the digits 15 and point -6, giving "0.", six zeros and "15". 1234.5 has point 4 and
  // is split after its fourth digit, while 1e21 has point 22 and is padded with 21 zeros.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

void Reader::fail(std::string_view message) const {
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < pos_ && i < text_.size(); ++i) {
    if (text_[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  throw ReadError(std::string(message) + " at line " + std::to_string(line) + " column " + std::to_string(column));
}

void Reader::fail_at_next(std::string_view message) const {
  // Works on a copy moved one byte ahead, so the message names the offending byte that was peeked
  // but not taken. At the end of the text there is no such byte and the position stays.
  Reader copy(text_);
  copy.pos_ = pos_ < text_.size() ? pos_ + 1 : pos_;
  copy.fail(message);
}

int Reader::peek() {
  while (pos_ < text_.size() && is_space(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : kEnd;
}

// A string without escapes becomes a view into the input. The first backslash copies the run so
// far into scratch_, and from then on each decoded piece is appended there, so the next string
// with an escape overwrites what an earlier view showed.
void Reader::scan_string() {
  // pos_ is at the opening quote.
  ++pos_;
  std::size_t start = pos_;
  bool escaped = false;
  while (true) {
    if (pos_ >= text_.size()) fail("EOF while parsing a string");
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') break;
    if (c == '\\') {
      if (!escaped) {
        scratch_.assign(text_.data() + start, pos_ - start);
        escaped = true;
      }
      ++pos_;
      if (pos_ >= text_.size()) fail("EOF while parsing a string");
      // Taken before it is checked, so a bad escape is reported at this character.
      char e = text_[pos_++];
      switch (e) {
        case '"': scratch_ += '"'; break;
        case '\\': scratch_ += '\\'; break;
        case '/': scratch_ += '/'; break;
        case 'b': scratch_ += '\b'; break;
        case 'f': scratch_ += '\f'; break;
        case 'n': scratch_ += '\n'; break;
        case 'r': scratch_ += '\r'; break;
        case 't': scratch_ += '\t'; break;
        case 'u': {
          auto hex4 = [&]() -> char32_t {
            char32_t v = 0;
            for (int k = 0; k < 4; ++k) {
              if (pos_ >= text_.size()) fail("EOF while parsing a string");
              int h = hex_digit_value(text_[pos_++]);
              if (h < 0) fail("invalid escape");
              v = v * 16 + static_cast<char32_t>(h);
            }
            return v;
          };
          char32_t cp = hex4();
          // A low surrogate is valid only as the second half of a pair, so one that comes first is
          // refused.
          if (cp >= 0xDC00 && cp <= 0xDFFF) fail("invalid unicode code point");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
              if (pos_ >= text_.size()) fail("EOF while parsing a string");
              fail("invalid unicode code point");
            }
            pos_ += 2;
            char32_t low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail("invalid unicode code point");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          utf8::append(scratch_, cp);
          break;
        }
        default: fail("invalid escape");
      }
      continue;
    }
    if (c < 0x20) {
      // Takes the byte first so that the column points at it.
      ++pos_;
      fail("control character (\\u0000-\\u001F) found while parsing a string");
    }
    if (c < 0x80) {
      if (escaped) scratch_ += static_cast<char>(c);
      ++pos_;
      continue;
    }
    // Bytes from 0x80 up are checked as a whole UTF-8 sequence, so the resulting string holds no
    // malformed text.
    const auto step = utf8::decode_at(text_, pos_);
    if (!step.valid) {
      ++pos_;
      fail("invalid unicode code point");
    }
    const std::size_t n = step.length;
    if (escaped) scratch_.append(text_.data() + pos_, n);
    pos_ += n;
  }
  last_string_ = escaped ? std::string_view(scratch_) : text_.substr(start, pos_ - start);
  ++pos_;  // closing quote
}

std::string_view Reader::read_string() {
  scan_string();
  return last_string_;
}

// Must start on '-' or a digit. Integers are gathered exactly while the syntax is checked; a
// fraction, an exponent or too many digits turns the result into a double, converted afterwards
// from the same bytes.
Number Reader::read_number() {
  std::size_t start = pos_;
  bool negative = false;
  if (text_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  auto at = [&](std::size_t p) -> int { return p < text_.size() ? static_cast<unsigned char>(text_[p]) : kEnd; };
  if (!is_digit(at(pos_))) {
    if (at(pos_) == kEnd) fail("EOF while parsing a value");
    fail_at_next("invalid number");
  }
  std::uint64_t significand = 0;
  bool overflow = false;
  std::size_t int_digits_start = pos_;
  if (at(pos_) == '0') {
    ++pos_;
    // A leading zero must stand alone: "0.5" goes on, "01" fails at the 1.
    if (is_digit(at(pos_))) fail_at_next("invalid number");
  } else {
    while (is_digit(at(pos_))) {
      unsigned d = static_cast<unsigned>(at(pos_) - '0');
      // Checks before multiplying, so the sum never wraps. 18446744073709551615 still fits; with a
      // final 6 the limit is 1844674407370955160, one below the value so far, and the number
      // becomes a double.
      if (significand > (UINT64_MAX - d) / 10) overflow = true;
      else significand = significand * 10 + d;
      ++pos_;
    }
  }
  std::size_t int_digits = pos_ - int_digits_start;
  bool is_float = overflow;
  long long exp_value = 0;
  if (at(pos_) == '.') {
    is_float = true;
    ++pos_;
    if (!is_digit(at(pos_))) {
      if (at(pos_) == kEnd) fail("EOF while parsing a value");
      fail_at_next("invalid number");
    }
    while (is_digit(at(pos_))) ++pos_;
  }
  if (at(pos_) == 'e' || at(pos_) == 'E') {
    is_float = true;
    ++pos_;
    bool exp_negative = false;
    if (at(pos_) == '+' || at(pos_) == '-') {
      exp_negative = at(pos_) == '-';
      ++pos_;
    }
    if (!is_digit(at(pos_))) {
      if (at(pos_) == kEnd) fail("EOF while parsing a value");
      fail_at_next("invalid number");
    }
    while (is_digit(at(pos_))) {
      // Further exponent digits are still taken but no longer counted, which keeps the value below
      // 1000000000 however long the exponent is.
      if (exp_value < 100000000) exp_value = exp_value * 10 + (at(pos_) - '0');
      ++pos_;
    }
    if (exp_negative) exp_value = -exp_value;
  }
  Number n;
  if (!is_float) {
    if (!negative) {
      n.kind = Number::Kind::u64;
      n.u = significand;
    } else if (significand == 0 || significand > (std::uint64_t{1} << 63)) {
      n.kind = Number::Kind::f64;
      n.f = -static_cast<double>(significand);
    } else {
      n.kind = Number::Kind::i64;
      // Negated as unsigned, since 2^63 has no positive signed counterpart: it comes out as the
      // smallest std::int64_t.
      n.i = static_cast<std::int64_t>(0 - significand);
    }
    return n;
  }
  n.kind = Number::Kind::f64;
  const char* first = text_.data() + start + (negative ? 1 : 0);
  const char* last = text_.data() + pos_;
  double value = 0;
  auto [end, ec] = std::from_chars(first, last, value);
  if (ec == std::errc::result_out_of_range) {
    // Overflow or underflow: the decimal exponent of the leading non-zero digit tells which.
    long long lead = 0;
    bool found = false;
    long long place = static_cast<long long>(int_digits) - 1;
    for (const char* p = first; p < last && *p != 'e' && *p != 'E'; ++p) {
      if (*p == '.') continue;
      if (*p != '0') {
        lead = place;
        found = true;
        break;
      }
      --place;
    }
    if (found && lead + exp_value > 0) fail("number out of range");
    value = 0;
  } else if (ec != std::errc() || std::isinf(value)) {
    fail("number out of range");
  }
  n.f = negative ? -value : value;
  return n;
}

int Reader::literal(std::string_view word) {
  // Compared byte by byte so that text that stops early, as in "tru", is told apart from a wrong
  // letter, which is named by its own column.
  for (char expected : word) {
    if (pos_ >= text_.size()) fail("EOF while parsing a value");
    if (text_[pos_] != expected) fail_at_next("expected ident");
    ++pos_;
  }
  return 0;
}

bool Reader::read_bool() {
  if (text_[pos_] == 't') {
    literal("true");
    return true;
  }
  // Any first byte other than 't' is held against "false", so the caller must have peeked 't' or
  // 'f'.
  literal("false");
  return false;
}

void Reader::read_null() { literal("null"); }

void Reader::open(int level) {
  // Checked before the bracket is taken, so the message points at the bracket that goes one level
  // too deep.
  if (level > kMaxDepth) fail_at_next("recursion limit exceeded");
  ++pos_;
}

// The caller starts with first set to true and passes the same flag each time; it is cleared here,
// and from then on a comma is required before each key.
bool Reader::next_key(bool& first, std::string_view& key) {
  int c = peek();
  if (first) {
    first = false;
    if (c == '}') {
      take();
      return false;
    }
  } else {
    if (c == '}') {
      take();
      return false;
    }
    if (c == kEnd) fail("EOF while parsing an object");
    if (c != ',') fail_at_next("expected `,` or `}`");
    take();
    c = peek();
    if (c == '}') fail_at_next("trailing comma");
  }
  if (c == kEnd) fail("EOF while parsing an object");
  if (c != '"') fail_at_next("key must be a string");
  key = read_string();
  return true;
}

void Reader::colon() {
  int c = peek();
  if (c == kEnd) fail("EOF while parsing an object");
  if (c != ':') fail_at_next("expected `:`");
  take();
}

bool Reader::next_element(bool& first) {
  int c = peek();
  if (first) {
    first = false;
    if (c == ']') {
      take();
      return false;
    }
    if (c == kEnd) fail("EOF while parsing a list");
    // What follows is not checked here: for "[,]" this returns true and the value reader rejects
    // the comma.
    return true;
  }
  if (c == ']') {
    take();
    return false;
  }
  if (c == kEnd) fail("EOF while parsing a list");
  if (c != ',') fail_at_next("expected `,` or `]`");
  take();
  c = peek();
  if (c == ']') fail_at_next("trailing comma");
  if (c == kEnd) fail("EOF while parsing a value");
  return true;
}

void Reader::end_fixed_array() {
  int c = peek();
  if (c == ']') {
    take();
    return;
  }
  if (c == kEnd) fail("EOF while parsing a list");
  // An extra element fails as well: after the comma, ']' is a trailing comma and anything else is
  // trailing characters.
  if (c != ',') fail_at_next("expected `,` or `]`");
  take();
  c = peek();
  if (c == ']') fail_at_next("trailing comma");
  fail_at_next("trailing characters");
}

void Reader::finish() {
  if (peek() != kEnd) fail_at_next("trailing characters");
}

void Reader::fail_number_type(const Number& n, std::string_view expected) const {
  fail("invalid type: " + number_found(n) + ", expected " + std::string(expected));
}

// The wrong value is read in full first, so the column names its last byte and a malformed value
// reports its own error instead. Of an array or object only the opening bracket is taken.
void Reader::fail_type(std::string_view expected) {
  int c = peek();
  std::string found;
  switch (c) {
    case kEnd: fail("EOF while parsing a value");
    case 'n': read_null(); found = "null"; break;
    case 't':
    case 'f': found = read_bool() ? "boolean `true`" : "boolean `false`"; break;
    case '"': found = "string " + quoted_for_message(read_string()); break;
    case '[': take(); found = "sequence"; break;
    case '{': take(); found = "map"; break;
    default:
      if (c == '-' || is_digit(c)) {
        fail_number_type(read_number(), expected);
      }
      fail_at_next("expected value");
  }
  fail("invalid type: " + found + ", expected " + std::string(expected));
}

template <bool Build>
void Reader::value_loop(Json* out, int level) {
  struct Frame {
    Json* node;
    bool object;
    bool first;
  };
  std::vector<Frame> stack;
  Json* target = out;
  std::string_view key;
  while (true) {
    int c = peek();
    switch (c) {
      case kEnd: fail("EOF while parsing a value");
      case '{':
        // Counts the containers already open: starting at level 0, the 127th nested bracket gets
        // level 127 and passes, the 128th fails.
        open(level + 1 + static_cast<int>(stack.size()));
        if constexpr (Build) *target = Json::object();
        stack.push_back({target, true, true});
        break;
      case '[':
        open(level + 1 + static_cast<int>(stack.size()));
        if constexpr (Build) *target = Json::array();
        stack.push_back({target, false, true});
        break;
      case '"': {
        auto s = read_string();
        if constexpr (Build) *target = std::string(s);
        break;
      }
      case 't':
      case 'f': {
        bool b = read_bool();
        if constexpr (Build) *target = b;
        break;
      }
      case 'n':
        read_null();
        if constexpr (Build) *target = nullptr;
        break;
      default: {
        if (c != '-' && !is_digit(c)) fail_at_next("expected value");
        Number n = read_number();
        if constexpr (Build) {
          switch (n.kind) {
            case Number::Kind::u64: *target = n.u; break;
            case Number::Kind::i64: *target = n.i; break;
            case Number::Kind::f64: *target = n.f; break;
          }
        }
      }
    }
    // Find the slot of the next value, closing finished containers.
    while (true) {
      // The outermost value is complete once no container is open; a plain value at the top ends
      // here at once.
      if (stack.empty()) return;
      Frame& f = stack.back();
      if (f.object) {
        if (!next_key(f.first, key)) {
          stack.pop_back();
          continue;
        }
        if constexpr (Build) {
          std::string k(key);
          colon();
          // A repeated key finds its existing slot, which the new value replaces entirely, so two
          // objects under one key are not merged.
          target = &(*f.node)[std::move(k)];
        } else {
          colon();
        }
      } else {
        if (!next_element(f.first)) {
          stack.pop_back();
          continue;
        }
        if constexpr (Build) {
          // Adds a null to be overwritten in the next round. Growing the array may move its
          // elements, but only the innermost open container grows, so no node still on the stack
          // is moved.
          f.node->push_back(nullptr);
          target = &f.node->back();
        }
      }
      break;
    }
  }
}

void Reader::read_value(Json& out, int level) { value_loop<true>(&out, level); }
void Reader::skip_value(int level) { value_loop<false>(nullptr, level); }

void fail_duplicate(const Reader& r, std::string_view key) { r.fail("duplicate field `" + std::string(key) + "`"); }
void fail_missing(const Reader& r, std::string_view key) { r.fail("missing field `" + std::string(key) + "`"); }
void fail_length(const Reader& r, std::size_t index, std::string_view list_text) {
  r.fail("invalid length " + std::to_string(index) + ", expected " + std::string(list_text));
}

std::string read_text(Reader& r) {
  if (r.peek() != '"') r.fail_type("a string");
  return std::string(r.read_string());
}

std::string read_text_or_empty(Reader& r) {
  if (r.peek() == 'n') {
    r.read_null();
    return {};
  }
  return read_text(r);
}

// On null the result is false and out keeps its old content.
bool read_optional_text(Reader& r, std::string& out) {
  if (r.peek() == 'n') {
    r.read_null();
    return false;
  }
  out = read_text(r);
  return true;
}

void read_optional_text(Reader& r, std::optional<std::string>& out) {
  std::string s;
  if (read_optional_text(r, s)) out = std::move(s);
  else out.reset();
}

bool read_bool_strict(Reader& r) {
  int c = r.peek();
  if (c != 't' && c != 'f') r.fail_type("a boolean");
  return r.read_bool();
}

bool read_bool_or_false(Reader& r) {
  if (r.peek() == 'n') {
    r.read_null();
    return false;
  }
  return read_bool_strict(r);
}

std::uint64_t read_count(Reader& r) {
  int c = r.peek();
  if (c != '-' && !is_digit(c)) r.fail_type("u64");
  Number n = r.read_number();
  if (n.kind == Number::Kind::u64) return n.u;
  // A negative integer has the right type but not the right range, hence "invalid value". Doubles
  // are refused as a wrong type, which includes 1.0, -0 and integers too large for 64 bits.
  if (n.kind == Number::Kind::i64) r.fail("invalid value: integer `" + std::to_string(n.i) + "`, expected u64");
  r.fail_number_type(n, "u64");
}

}  // namespace vornix::strict_json
