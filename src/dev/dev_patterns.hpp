#pragma once
// The two fixed patterns run over dev server output: terminal escape sequences (removed before
// anything looks at a line) and the local http addresses that development servers print once
// they listen. Both are compiled once per process (PCRE2 with Unicode classes, JIT when available).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornix::dev {

// The line with every control sequence (ESC [ ... final) and operating-system command
// (ESC ] ... BEL or ESC \) removed.
std::string strip_ansi(std::string_view line);

// One printed local address: host ("localhost", "127.0.0.1", "0.0.0.0", "[::]" or "[::1]"), the
// port digits as printed, and the path when one follows.
struct LocalUrlMatch {
  std::string host;
  std::string port;
  std::optional<std::string> path;
  bool operator==(const LocalUrlMatch&) const = default;
};

// Every non-overlapping address in the text, left to right. The text should be free of escape
// sequences (see strip_ansi); bytes that are not UTF-8 never match.
std::vector<LocalUrlMatch> find_local_urls(std::string_view text);

// "http://{host}:{port}{path}" with 0.0.0.0 read as 127.0.0.1, [::] as localhost and a missing
// path as "/".
std::string normalize_dev_url(const LocalUrlMatch& match);

// strip_ansi, then find_local_urls, each normalised: the addresses a line of output announces.
std::vector<std::string> dev_urls_in_line(std::string_view line);

}  // namespace vornix::dev
