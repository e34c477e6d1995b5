#pragma once
// A dev server child's output: one pump thread per stream splits it into lines, collects the
// local addresses they announce and writes each line to the run's ".vornix/dev.log" and to the
// record's line log.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.hpp"
#include "dev/dev_record.hpp"

namespace vornix::dev {

// Longer lines are handled in pieces of at most this many bytes, cut between characters.
inline constexpr std::size_t kMaxLinePiece = 64 * 1024;

// One run's ".vornix/dev.log", shared by the worker and every pump of the run. Each line is one
// write() on a descriptor opened with O_APPEND, so lines never mix and an outdated run's late
// lines never leave a gap of zero bytes in the newer run's file.
class DevLogFile {
 public:
  DevLogFile() = default;
  explicit DevLogFile(UniqueFd fd) : fd_(std::move(fd)) {}
  // Truncated (or created) at once; no file when it cannot be opened.
  static std::shared_ptr<DevLogFile> create(const std::filesystem::path& path);
  // The file `name` of the folder `dirfd` (none when dirfd is -1), opened without following a link.
  static std::shared_ptr<DevLogFile> create(int dirfd, const std::string& name);
  void write_line(std::string_view line);
  bool is_open() const { return static_cast<bool>(fd_); }

 private:
  std::mutex mutex_;
  UniqueFd fd_;
};

// The addresses one child has announced, in order, duplicates kept.
class DevUrlList {
 public:
  void append(std::vector<std::string> urls);
  std::vector<std::string> copy() const;
  // Waits at most `limit` for the list to hold more than `known` addresses; the size then.
  std::size_t wait_for_more(std::size_t known, std::chrono::milliseconds limit) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable grown_;
  std::vector<std::string> urls_;
};

// Splits a byte stream into lines at "\n"; a line longer than kMaxLinePiece bytes comes out in
// pieces of at most that size, each ending on a character boundary (when the bytes are UTF-8).
class LineSplitter {
 public:
  using Sink = std::function<void(std::string_view raw)>;
  explicit LineSplitter(Sink sink) : sink_(std::move(sink)) {}
  void feed(std::string_view bytes);
  // The end of the stream: a last piece without a line feed is a line too.
  void finish();

 private:
  void flush_pieces();
  Sink sink_;
  std::string pending_;
};

// One raw line (its "\n" removed) as it is logged: decoded as UTF-8 with replacement, trailing
// white space (a "\r" included) removed.
std::string clean_dev_line(std::string_view raw);

// Adds a line to the run's file (always) and, while the run is current, without its escape
// sequences to the record's log. Sends no "dev-state".
void append_dev_log_line(DevServer& server, std::uint64_t generation, DevLogFile* file, const std::string& line);

struct PumpContext {
  UniqueFd pipe;
  std::shared_ptr<DevUrlList> urls;
  std::shared_ptr<DevServer> server;
  std::shared_ptr<DevLogFile> log_file;
  std::uint64_t generation = 0;
};

// The pump thread's body: returns when the stream ends or fails.
void pump_dev_output(PumpContext context);

}  // namespace vornix::dev
