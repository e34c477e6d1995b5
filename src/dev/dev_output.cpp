/*
 * Turns a child's raw output into log lines and announced addresses. The pump reads the pipe and
 * feeds a LineSplitter, whose sink cleans each line, collects its addresses and passes it to the
 * run's file and the record. The file and the address list carry their own locks because several
 * threads share them; the splitter has none, as each pump owns one.
 */
#include "dev/dev_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/utf8.hpp"
#include "dev/dev_patterns.hpp"

namespace vornix::dev {

// The folder's descriptor is needed only for the open and closes on return. If the folder cannot
// be opened, -1 is passed on and the caller gets an object without a file, not a null pointer.
std::shared_ptr<DevLogFile> DevLogFile::create(const std::filesystem::path& path) {
  UniqueFd dir(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return create(dir ? dir.get() : -1, path.filename().string());
}

std::shared_ptr<DevLogFile> DevLogFile::create(int dirfd, const std::string& name) {
  // A link at the log's name is replaced by the file, never written through; a FIFO there never blocks.
  if (dirfd >= 0) {
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW looks at the link itself, not its target. A folder at this name is not
    // removed by unlinkat with flags 0; the open below then fails and the log has no file.
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
      ::unlinkat(dirfd, name.c_str(), 0);
  }
  // The flags also cover an entry that appears after the check above: O_NOFOLLOW refuses a link,
  // and O_NONBLOCK makes a FIFO without a reader fail at once.
  return std::make_shared<DevLogFile>(UniqueFd(
      dirfd < 0 ? -1
                : ::openat(dirfd, name.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644)));
}

void DevLogFile::write_line(std::string_view line) {
  std::string bytes;
  bytes.reserve(line.size() + 1);
  bytes.append(line);
  // The line feed joins the text in one buffer so that both go out in the same write().
  bytes.push_back('\n');
  std::lock_guard lock(mutex_);
  if (!fd_) return;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a failed write loses this line only
    done += static_cast<std::size_t>(n);
  }
}

void DevUrlList::append(std::vector<std::string> urls) {
  if (urls.empty()) return;
  {
    std::lock_guard lock(mutex_);
    for (auto& u : urls) urls_.push_back(std::move(u));
  }
  grown_.notify_all();
}

std::size_t DevUrlList::wait_for_more(std::size_t known, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping, so addresses that came earlier are not missed: with
  // known = 2 and three stored, 3 returns at once. After a timeout the size may still equal
  // `known`.
  grown_.wait_for(lock, limit, [&] { return urls_.size() > known; });
  return urls_.size();
}

std::vector<std::string> DevUrlList::copy() const {
  std::lock_guard lock(mutex_);
  return urls_;
}

// pending_ carries an unfinished line from one call to the next: "ab" and then "c\nd" hand out
// "abc" and keep "d".
void LineSplitter::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    auto nl = bytes.find('\n');
    if (nl == std::string_view::npos) {
      pending_.append(bytes);
      flush_pieces();
      return;
    }
    pending_.append(bytes.substr(0, nl));
    // Runs before the sink call so that the last piece of a long line also stays within the limit.
    flush_pieces();
    sink_(pending_);
    pending_.clear();
    bytes.remove_prefix(nl + 1);
  }
}

void LineSplitter::flush_pieces() {
  // Hands out full pieces while more than one piece's worth is waiting; the rest may still end
  // the line.
  std::size_t start = 0;
  while (pending_.size() - start > kMaxLinePiece) {
    // With 70000 bytes waiting, the first piece is 65536 bytes and 4464 stay. If a three-byte
    // character starts at offset 65535, the byte at the cut is a continuation byte, so the cut
    // moves back by one.
    std::size_t cut = start + kMaxLinePiece;
    // Back up over continuation bytes to the start of the character (at most three).
    std::size_t back = 0;
    while (back < 3 && (static_cast<unsigned char>(pending_[cut - back]) & 0xC0) == 0x80) ++back;
    // If the byte is still a continuation byte after three steps, the text is not UTF-8 and the
    // cut stays at the full size.
    if ((static_cast<unsigned char>(pending_[cut - back]) & 0xC0) != 0x80 && back < kMaxLinePiece) cut -= back;
    sink_(std::string_view(pending_).substr(start, cut - start));
    start = cut;
  }
  if (start > 0) pending_.erase(0, start);
}

void LineSplitter::finish() {
  // A stream that ended with a line feed has nothing pending, so no extra empty line is logged.
  if (!pending_.empty()) sink_(pending_);
  pending_.clear();
}

std::string clean_dev_line(std::string_view raw) {
  std::string text = utf8::decode_lossy(raw);
  text.resize(utf8::trim_end(text).size());
  return text;
}

void append_dev_log_line(DevServer& server, std::uint64_t generation, DevLogFile* file, const std::string& line) {
  if (file) file->write_line(line);
  // The file has received the line with its escape sequences; only the record's copy is stripped,
  // and that is done before taking the lock.
  std::string shown = strip_ansi(line);
  server.fields.write([&](DevFields& f) {
    // Late lines of an outdated run still reach that run's own file but not the record.
    if (f.generation == generation) push_log_line(f, std::move(shown));
  });
}

void pump_dev_output(PumpContext ctx) {
  LineSplitter splitter([&](std::string_view raw) {
    std::string line = clean_dev_line(raw);
    ctx.urls->append(dev_urls_in_line(line));
    append_dev_log_line(*ctx.server, ctx.generation, ctx.log_file.get(), line);
  });
  char buf[8192];
  while (true) {
    ssize_t n = ::read(ctx.pipe.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    splitter.feed(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  splitter.finish();
}

}  // namespace vornix::dev
