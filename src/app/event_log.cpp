/*
 * Appends timestamped lines to the event log and shortens long texts for it. The two functions do
 * not call each other: append_log_line writes a message at whatever length it gets, so callers cut
 * it first.
 */
#include "app/event_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "base/clock.hpp"

namespace vornix::app {

void append_log_line(const std::filesystem::path& dir, std::string_view message) noexcept {
  try {
    std::error_code ec;
    if (!dir.empty()) std::filesystem::create_directories(dir, ec);  // a failure shows at the open
    auto path = dir / kEventLogName;
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // The whole line is built in memory first, so that one write can carry it and O_APPEND places
    // it at the end of the file.
    std::string line = std::to_string(system_clock().unix_seconds());
    line.reserve(line.size() + message.size() + 2);
    line.push_back(' ');
    line.append(message);
    line.push_back('\n');
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      ssize_t n = ::write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::close(fd);
  } catch (...) {
  }
}

std::string cut_for_log(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // text[end] is the first byte dropped. With limit 4 and "abc" followed by a three-byte
  // character, text[4] is a continuation byte, so end becomes 3 and "abc" is kept.
  std::size_t end = limit;
  // Step back over continuation bytes so that a character is not split (at most three).
  for (int i = 0; i < 3 && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80; ++i) --end;
  return std::string(text.substr(0, end)) + " ...[cut, " + std::to_string(text.size()) + " bytes]";
}

}  // namespace vornix::app
