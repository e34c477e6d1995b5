#pragma once
// A strict pull reader for JSON replies of fixed shape. Records are read straight from the bytes
// (no document in between); free-form members go into nlohmann values. Every failure is one
// message in a fixed style ending in " at line L column C": the column counts bytes from 1 and
// names the last byte the reader took (0 before any byte). Nesting is limited to 127 levels and
// checked without deep recursion, so hostile input cannot overflow the stack.
//
// The reader throws ReadError; record readers catch it at the top and hand back a Result.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/json_fwd.hpp"
#include "base/result.hpp"

namespace vornix::strict_json {

class ReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr int kMaxDepth = 127;
inline constexpr int kEnd = -1;

struct Number {
  enum class Kind { u64, i64, f64 } kind = Kind::u64;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
};

// The shortest decimal that reads back as d, without exponent, ".0" added when whole.
std::string float_text(double d);

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Skips white space and gives the next byte without taking it, kEnd at the end.
  int peek();
  void take() { ++pos_; }

  // The string that stands next (the caller has peeked '"'). The view stays valid until the next
  // string is read.
  std::string_view read_string();
  Number read_number();
  bool read_bool();
  void read_null();

  // Any JSON value into out (objects keep the last of duplicate keys); `level` is the nesting
  // level of the value's container (0 at the top).
  void read_value(Json& out, int level);
  void skip_value(int level);

  // Object members: next_key() takes the separator and the key (false once '}' is taken);
  // the caller then checks the key and calls colon().
  bool next_key(bool& first, std::string_view& key);
  void colon();
  // Array elements: true when a value follows, false once ']' is taken.
  bool next_element(bool& first);
  // After a record's last element: ']' must follow.
  void end_fixed_array();
  // Takes the opening bracket of a container at `level`, failing past the nesting limit.
  void open(int level);
  // Only white space may follow the top-level value.
  void finish();

  [[noreturn]] void fail(std::string_view message) const;          // at the last byte taken
  [[noreturn]] void fail_at_next(std::string_view message) const;  // at the byte after it
  // Reads what stands next and fails with "invalid type: {found}, expected {expected}".
  [[noreturn]] void fail_type(std::string_view expected);
  [[noreturn]] void fail_number_type(const Number& n, std::string_view expected) const;

 private:
  template <bool Build>
  void value_loop(Json* out, int level);
  void scan_string();
  int literal(std::string_view rest);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::string scratch_;
  std::string_view last_string_;
};

// Helpers for records: a member of the record table and the generic object/array walk.
struct Field {
  std::string_view key;
  bool required = false;         // absent from an object: "missing field"
  bool required_in_list = false;  // missing from the array form: "invalid length"
};

// Reads a record given as an object or as the array of its members in table order. read_field
// is called with the member's index and the record's level. `name` is "Order", "Holder", ...
// and list_text the "struct Order with 16 elements" text of the array form.
template <class ReadField>
void read_record(Reader& r, int level, std::string_view name, std::span<const Field> fields,
                 std::string_view list_text, ReadField&& read_field);

// Typed members.
std::string read_text(Reader& r);                   // a string
std::string read_text_or_empty(Reader& r);          // a string, null as empty
bool read_optional_text(Reader& r, std::string& out);  // false for null
void read_optional_text(Reader& r, std::optional<std::string>& out);  // null as none
bool read_bool_or_false(Reader& r);                 // a boolean, null as false
bool read_bool_strict(Reader& r);                   // a boolean
std::uint64_t read_count(Reader& r);                // u64

// Implementation of read_record.
[[noreturn]] void fail_duplicate(const Reader& r, std::string_view key);
[[noreturn]] void fail_missing(const Reader& r, std::string_view key);
[[noreturn]] void fail_length(const Reader& r, std::size_t index, std::string_view list_text);

template <class ReadField>
void read_record(Reader& r, int level, std::string_view name, std::span<const Field> fields,
                 std::string_view list_text, ReadField&& read_field) {
  int c = r.peek();
  if (c == '{') {
    r.open(level);
    std::uint32_t seen = 0;
    bool first = true;
    std::string_view key;
    while (r.next_key(first, key)) {
      std::size_t index = fields.size();
      for (std::size_t i = 0; i < fields.size(); ++i)
        if (fields[i].key == key) {
          index = i;
          break;
        }
      if (index == fields.size()) {
        r.colon();
        r.skip_value(level);
        continue;
      }
      if (seen & (1u << index)) fail_duplicate(r, fields[index].key);
      seen |= 1u << index;
      r.colon();
      read_field(index, level);
    }
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required && !(seen & (1u << i))) fail_missing(r, fields[i].key);
  } else if (c == '[') {
    r.open(level);
    bool first = true;
    std::size_t i = 0;
    for (; i < fields.size(); ++i) {
      if (!r.next_element(first)) break;
      read_field(i, level);
    }
    if (i < fields.size()) {
      for (std::size_t j = i; j < fields.size(); ++j)
        if (fields[j].required_in_list) fail_length(r, j, list_text);
    } else {
      r.end_fixed_array();
    }
  } else {
    r.fail_type(std::string("struct ").append(name));
  }
}

// Reads one whole reply with read(reader, value) and checks that nothing follows it; the
// reader's failure becomes the error.
template <class T, class F>
Result<T> read_whole(std::string_view body, F&& read) {
  try {
    Reader r(body);
    T value;
    read(r, value);
    r.finish();
    return value;
  } catch (const ReadError& e) {
    return fail(e.what());
  }
}

}  // namespace vornix::strict_json
