/*
 * Picks error lines out of two logs, reading only what was written after a byte mark taken
 * earlier. The caller takes marks with current_log_marks and later passes them to a scan, which
 * feeds each log through its own LogLineScanner into one shared result list. The scanner rebuilds
 * lines from arbitrary pieces, tests each against two patterns and drops repeats. Because the list
 * is shared, dev server lines use up the limit before page lines are considered. A scanner needs
 * finish() after its last piece, or an unterminated last line is lost.
 */
#include "agent/engine/log_scan.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <fcntl.h>
#include <pcre2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/unique_fd.hpp"
#include "base/utf8.hpp"

namespace vornix::agent {

namespace {

// A fixed pattern, compiled once for the process. The compiled code may be shared between
// threads; match data is made per match.
class Pattern {
 public:
  // The patterns are constants in the program, so one that does not compile is a programming error
  // and ends the process. A failed JIT compile is ignored because pcre2_match then falls back to
  // the interpreter.
  explicit Pattern(const char* source) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source), PCRE2_ZERO_TERMINATED,
                          PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS, &error, &offset, nullptr);
    if (!code_) {
      std::fprintf(stderr, "log pattern does not compile: %s\n", source);
      std::abort();
    }
    (void)pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE);
  }
  ~Pattern() { pcre2_code_free(code_); }
  // The destructor frees the compiled code, so a copy would free it twice.
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // `text` must be valid UTF-8.
  bool search(std::string_view text) const {
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(code_, nullptr), &pcre2_match_data_free);
    if (!data) return false;
    // PCRE2_NO_UTF_CHECK skips validation, and invalid UTF-8 would then be undefined behaviour;
    // is_error_line therefore decodes such text first. A negative result, whether no match or a
    // matching error, counts as not found.
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, PCRE2_NO_UTF_CHECK,
                         data.get(), nullptr);
    return rc >= 0;
  }

 private:
  pcre2_code* code_ = nullptr;
};

const Pattern& error_pattern() {
  static const Pattern pattern(
      R"((?i)\b(error|errors|failed|cannot|unexpected|exception|enoent|unhandled|not found)\b)");
  return pattern;
}

// Vetoes lines that report success using an error word. "Found 0 errors" is vetoed, while "Found
// 10 errors" is not, since there is no word boundary between the 1 and the 0.
const Pattern& no_error_pattern() {
  static const Pattern pattern(R"((?i)\b(0 errors?|no errors?|errors?: 0)\b)");
  return pattern;
}

constexpr std::size_t kReadPiece = 64 * 1024;

// Feeds the file from `mark` (from 0 when the file is now shorter) to the scanner in pieces.
void scan_file(const std::filesystem::path& path, std::uint64_t mark, LogLineScanner& scanner) {
  // Never through a link and never waiting on a FIFO planted at the log's name.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    scanner.finish();
    return;
  }
  auto size = static_cast<std::uint64_t>(st.st_size);
  // A file shorter than its mark was truncated or replaced, so the old offset means nothing and
  // reading restarts at 0. At equal size, reading starts at the end.
  off_t offset = static_cast<off_t>(size < mark ? 0 : mark);
  std::string piece(kReadPiece, '\0');
  for (;;) {
    ssize_t n = ::pread(fd.get(), piece.data(), piece.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    // End of file and a read error both end the loop, and what was already fed still counts.
    if (n <= 0) break;
    offset += n;
    if (!scanner.feed(std::string_view(piece.data(), static_cast<std::size_t>(n)))) return;
  }
  scanner.finish();
}

}  // namespace

// Returning 0 on failure means that a log created after the mark was taken is later scanned from
// its beginning.
std::uint64_t dot_vornix_file_len(const std::filesystem::path& activity_dir, std::string_view name) {
  struct stat st {};
  auto path = activity_dir / ".vornix" / name;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

LogMarks current_log_marks(const std::filesystem::path& activity_dir) {
  return LogMarks{dot_vornix_file_len(activity_dir, "dev.log"), dot_vornix_file_len(activity_dir, "browser.log")};
}

bool is_error_line(std::string_view line) {
  // The recursion goes one level deep, relying on decode_lossy to return valid UTF-8.
  if (!utf8::is_valid(line)) return is_error_line(utf8::decode_lossy(line));
  return error_pattern().search(line) && !no_error_pattern().search(line);
}

LogLineScanner::LogLineScanner(std::string_view label, std::vector<std::string>& found, std::size_t limit)
    : label_(label), found_(found), limit_(limit) {}

// A line may span several calls: feeding "ab\ncd" completes "ab" and holds "cd" until a later line
// break or finish().
bool LogLineScanner::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    if (full()) return false;
    auto nl = bytes.find('\n');
    std::string_view part = bytes.substr(0, nl);
    if (!line_capped_) {
      // line_ never grows past kMaxExaminedLine, so this subtraction cannot wrap. Once a line is
      // capped, its remaining bytes are skipped up to the next line break.
      std::size_t room = kMaxExaminedLine - line_.size();
      if (part.size() > room) {
        line_.append(part.substr(0, room));
        line_capped_ = true;
      } else {
        line_.append(part);
      }
    }
    if (nl == std::string_view::npos) break;
    line_done();
    bytes.remove_prefix(nl + 1);
  }
  return !full();
}

void LogLineScanner::finish() {
  if (!line_.empty() || line_capped_) line_done();
}

void LogLineScanner::line_done() {
  std::string raw = std::move(line_);
  // A moved-from string has an unspecified value, so it is cleared before the next line is
  // collected.
  line_.clear();
  // In a capped line the last byte held is not the line's end, so a '\r' there is not part of a
  // line ending.
  if (!line_capped_ && !raw.empty() && raw.back() == '\r') raw.pop_back();
  line_capped_ = false;
  if (full()) return;
  std::string decoded = utf8::decode_lossy(raw);
  std::string_view line = utf8::trim(decoded);
  if (line.empty() || !is_error_line(line)) return;
  std::string kept(utf8::first_chars(line, kFoundLineChars));
  // Repeats are compared after the cut, so two lines that share their first 400 characters count
  // as one. The error test above ran on the uncut line.
  if (std::find(seen_.begin(), seen_.end(), kept) != seen_.end()) return;
  found_.push_back("[" + label_ + "] " + kept);
  seen_.push_back(std::move(kept));
}

std::vector<std::string> scan_log_texts(std::string_view dev, std::uint64_t dev_mark, std::string_view browser,
                                        std::uint64_t browser_mark) {
  std::vector<std::string> found;
  auto scan = [&](std::string_view text, std::uint64_t mark, std::string_view label) {
    LogLineScanner scanner(label, found);
    // With a mark of 100, a text of 150 bytes is scanned over its last 50, and a text of 40 bytes
    // is scanned whole.
    if (text.size() >= mark) text.remove_prefix(static_cast<std::size_t>(mark));
    if (scanner.feed(text)) scanner.finish();
  };
  scan(dev, dev_mark, "dev server");
  scan(browser, browser_mark, "page");
  return found;
}

std::vector<std::string> scan_log_files(const std::filesystem::path& activity_dir, const LogMarks& marks) {
  std::vector<std::string> found;
  LogLineScanner dev("dev server", found);
  scan_file(activity_dir / ".vornix" / "dev.log", marks.dev, dev);
  LogLineScanner page("page", found);
  scan_file(activity_dir / ".vornix" / "browser.log", marks.browser, page);
  return found;
}

}  // namespace vornix::agent
