#pragma once
// Finding the error lines that the dev server and the preview page logged since a mark.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vornix::agent {

inline constexpr std::size_t kMaxFoundLines = 14;
inline constexpr std::size_t kFoundLineChars = 400;
// A line longer than this is examined over its first bytes only, so that one endless line cannot
// take the memory.
inline constexpr std::size_t kMaxExaminedLine = 1u << 20;

// Byte lengths of ".vornix/dev.log" and ".vornix/browser.log" at the last look.
struct LogMarks {
  std::uint64_t dev = 0;
  std::uint64_t browser = 0;
  bool operator==(const LogMarks&) const = default;
};

// Length of ".vornix/<name>" in the activity folder; 0 when it can't be examined.
std::uint64_t dot_vornix_file_len(const std::filesystem::path& activity_dir, std::string_view name);
LogMarks current_log_marks(const std::filesystem::path& activity_dir);

// A line that reports an error: the error pattern matches and the no-error pattern does not
// (both case-insensitive, Unicode word boundaries).
bool is_error_line(std::string_view line);

// Collects the found lines of one log, fed in pieces of any size; stops taking lines once the
// shared limit is reached.
class LogLineScanner {
 public:
  // `found` is shared by the logs of one scan; each line goes in as "[label] line".
  LogLineScanner(std::string_view label, std::vector<std::string>& found, std::size_t limit = kMaxFoundLines);
  // False once the limit is reached (nothing more needs to be read).
  bool feed(std::string_view bytes);
  void finish();

 private:
  void line_done();
  bool full() const { return found_.size() >= limit_; }

  std::string label_;
  std::vector<std::string>& found_;
  std::size_t limit_;
  std::vector<std::string> seen_;  // kept texts of this log, for skipping repeats
  std::string line_;
  bool line_capped_ = false;
};

// The found lines of both logs after their marks, dev.log's first (each log from 0 when it is now
// shorter than its mark), at most 14.
std::vector<std::string> scan_log_texts(std::string_view dev, std::uint64_t dev_mark, std::string_view browser,
                                        std::uint64_t browser_mark);
// The same read from the activity folder's files, in pieces.
std::vector<std::string> scan_log_files(const std::filesystem::path& activity_dir, const LogMarks& marks);

}  // namespace vornix::agent
