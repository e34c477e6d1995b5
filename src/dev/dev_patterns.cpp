/*
 * Finds escape sequences and local http addresses with PCRE2. Pattern owns a compiled expression
 * and passes the byte offsets of each match to a callback; strip_ansi uses them to copy the text
 * in between, find_local_urls to cut out host, port and path. dev_urls_in_line strips first,
 * because a colour code inside an address would break the match.
 */
#include "dev/dev_patterns.hpp"

// Must come before the include: it makes the plain pcre2_ names stand for the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <stdexcept>

namespace vornix::dev {
namespace {

constexpr std::string_view kAnsiEscape = R"(\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\))";
constexpr std::string_view kLocalUrl =
    R"(\bhttp://(localhost|127\.0\.0\.1|0\.0\.0\.0|\[::1?\]):(\d{2,5})(/[^\s'"`<>)\]]*)?)";

class Pattern {
 public:
  explicit Pattern(std::string_view text) {
    int err = 0;
    PCRE2_SIZE offset = 0;
    // UCP: \d, \s and \b follow Unicode; invalid UTF-8 in a subject simply never matches.
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                          PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &err, &offset, nullptr);
    if (!code_) throw std::logic_error("fixed pattern does not compile");
    pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when unavailable
  }
  ~Pattern() { pcre2_code_free(code_); }
  // The destructor frees code_, so a copy would free it twice.
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Calls f(ovector, group_count) for every non-overlapping match, left to right.
  template <class F>
  void each_match(std::string_view subject, F&& f) const {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> md(
        pcre2_match_data_create_from_pattern(code_, nullptr), &pcre2_match_data_free);
    PCRE2_SIZE start = 0;
    while (start <= subject.size()) {
      int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0,
                           md.get(), nullptr);
      // A negative result means no match or an error, and both end the search. The match data is
      // sized from the pattern, so 0 (too few offset pairs) does not arise.
      if (rc <= 0) break;
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
      f(ov, rc);
      // Neither pattern matches the empty text, so the next search starts after this match.
      start = ov[1] > ov[0] ? ov[1] : ov[0] + 1;
    }
  }

 private:
  pcre2_code* code_ = nullptr;
};

// Compiled on first use, which the language makes thread-safe. Pump threads can then share it,
// since each_match allocates its own match data.
const Pattern& ansi_escape_pattern() {
  static const Pattern p(kAnsiEscape);
  return p;
}

const Pattern& local_url_pattern() {
  static const Pattern p(kLocalUrl);
  return p;
}

}  // namespace

std::string strip_ansi(std::string_view line) {
  // Almost every line has no escape character: skip the matcher then.
  if (line.find('\x1b') == std::string_view::npos) return std::string(line);
  std::string out;
  out.reserve(line.size());
  std::size_t kept = 0;
  // `kept` is the end of the last removed sequence. For ESC[32m, "ready", ESC[0m the first match
  // adds nothing, the second adds "ready" and the final append adds an empty rest.
  ansi_escape_pattern().each_match(line, [&](const PCRE2_SIZE* ov, int) {
    out.append(line.substr(kept, ov[0] - kept));
    kept = ov[1];
  });
  out.append(line.substr(kept));
  return out;
}

std::vector<LocalUrlMatch> find_local_urls(std::string_view text) {
  std::vector<LocalUrlMatch> found;
  if (text.find("http://") == std::string_view::npos) return found;
  local_url_pattern().each_match(text, [&](const PCRE2_SIZE* ov, int groups) {
    LocalUrlMatch m;
    m.host = std::string(text.substr(ov[2], ov[3] - ov[2]));
    m.port = std::string(text.substr(ov[4], ov[5] - ov[4]));
    // The match count is the highest group set plus one: 3 without a path, 4 with one. Checking it
    // first keeps an unset group's offsets from being used.
    if (groups > 3 && ov[6] != PCRE2_UNSET) m.path = std::string(text.substr(ov[6], ov[7] - ov[6]));
    found.push_back(std::move(m));
  });
  return found;
}

std::string normalize_dev_url(const LocalUrlMatch& match) {
  std::string host = match.host;
  if (host == "0.0.0.0") host = "127.0.0.1";
  else if (host == "[::]") host = "localhost";
  return "http://" + host + ":" + match.port + (match.path ? *match.path : std::string("/"));
}

std::vector<std::string> dev_urls_in_line(std::string_view line) {
  std::vector<std::string> urls;
  for (const auto& m : find_local_urls(strip_ansi(line))) urls.push_back(normalize_dev_url(m));
  return urls;
}

}  // namespace vornix::dev
