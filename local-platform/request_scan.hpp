#pragma once
// Whether a request has all come yet, looked at as its bytes arrive, so that the server's accept
// loop can read requests without a thread and hand over only whole ones.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/ascii.hpp"

namespace vornix::test {

// Spaces and tabs off both ends.
inline std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A Content-Length value as the request reader takes it (std::stoul), or nothing when it is none.
inline std::optional<std::size_t> content_length(std::string_view value) {
  try {
    return std::stoul(std::string(value));
  } catch (...) {
    return std::nullopt;
  }
}

// A chunk-size line's size, extensions after ';' left out; none unless it is hex digits alone and
// fits (no sign or blank, which would wrap or move the scan backwards).
inline std::optional<std::size_t> chunk_size(std::string_view line) {
  line = line.substr(0, line.find(';'));
  if (line.empty()) return std::nullopt;
  std::size_t size = 0;
  for (const char c : line) {
    const int digit = hex_digit_value(c);
    if (digit < 0 || size > (SIZE_MAX >> 4)) return std::nullopt;
    size = size << 4 | static_cast<std::size_t>(digit);
  }
  return size;
}

// How far a request's bytes have come, kept between looks so that each look goes on from the last.
struct RequestScan {
  std::size_t head_end = 0;  // after the blank line; 0 until it came
  std::size_t searched = 0;  // the blank line is not before this
  bool chunked = false;
  bool expects_continue = false;
  std::size_t body_end = 0;   // with a Content-Length: where the request ends
  std::size_t next_line = 0;  // chunked: where the next size (or trailer) line begins
  std::size_t body = 0;       // chunked: the body's bytes so far
  bool trailers = false;      // chunked: past the last chunk
};

// True once the request at the start of `buf` can be read without waiting for more: it is whole,
// or broken so that it is answered 400 at once (a head or a chunk line over `max_head`, a body over
// `max_body`, a header line without a name, a length or chunk size that does not parse). Looks at
// the headers as the server's reader does: the first of each name, any ASCII case. Call it again
// with the same `s` as `buf` grows; it goes on from where it stopped.
inline bool request_ready(std::string_view buf, RequestScan& s, std::size_t max_head, std::size_t max_body) {
  if (s.head_end == 0) {
    const auto end = buf.find("\r\n\r\n", s.searched);
    if (end == std::string_view::npos) {
      s.searched = buf.size() >= 3 ? buf.size() - 3 : 0;
      return buf.size() > max_head;
    }
    // Too long, as any shorter look at it would have found it (without the blank line's last byte).
    if (end + 3 > max_head) return true;
    s.head_end = end + 4;
    std::optional<std::string_view> te, cl, expect;
    std::string_view rest = buf.substr(0, end + 2);
    rest.remove_prefix(std::min(rest.size(), rest.find("\r\n") + 2));
    for (std::size_t eol; (eol = rest.find("\r\n")) != std::string_view::npos; rest.remove_prefix(eol + 2)) {
      const std::string_view line = rest.substr(0, eol);
      const auto colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0) return true;
      const std::string_view name = line.substr(0, colon), value = trim_blanks(line.substr(colon + 1));
      if (!te && ascii_iequals(name, "Transfer-Encoding")) te = value;
      if (!cl && ascii_iequals(name, "Content-Length")) cl = value;
      if (!expect && ascii_iequals(name, "Expect")) expect = value;
    }
    s.expects_continue = expect && ascii_iequals(*expect, "100-continue");
    s.chunked = te && ascii_iequals(*te, "chunked");
    s.next_line = s.head_end;
    s.body_end = s.head_end;
    if (!s.chunked && cl) {
      const auto length = content_length(*cl);
      if (!length || *length > max_body) return true;
      s.body_end += *length;
    }
  }
  if (!s.chunked) return buf.size() >= s.body_end;
  while (true) {
    const auto eol = buf.find("\r\n", s.next_line);
    if (eol == std::string_view::npos) return buf.size() - s.next_line > max_head;
    if (eol + 1 - s.next_line > max_head) return true;
    if (s.trailers) {
      const bool last = eol == s.next_line;
      s.next_line = eol + 2;
      if (last) return true;
      continue;
    }
    const auto parsed = chunk_size(buf.substr(s.next_line, eol - s.next_line));
    if (!parsed) return true;
    const std::size_t size = *parsed;
    if (size == 0) {
      s.trailers = true;
      s.next_line = eol + 2;
      continue;
    }
    if (size > max_body - s.body) return true;
    if (buf.size() < eol + 2 + size + 2) return false;
    s.body += size;
    s.next_line = eol + 2 + size + 2;
  }
}

}  // namespace vornix::test
