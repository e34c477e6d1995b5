/*
 * Checks that a path is a regular file and reads its content into memory up to a limit; a result
 * of exactly `limit` bytes may be cut, so a caller that must know asks for one byte more.
 */
#include "links/bounded_read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/unique_fd.hpp"
#include "links/doctext/os_error.hpp"

namespace vornix::links {

std::optional<struct stat> regular_file_stat(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return st;
}

Result<std::string> read_bounded(const std::string& path, std::size_t limit) {
  auto fd = open_regular_file(path);
  if (!fd) return fail(fd.error());
  std::string out;
  std::size_t want = limit;
  struct stat st {};
  // The extra byte leaves room for the read that reports the end: a 100-byte file gets 101 bytes
  // and never grows the buffer.
  if (::fstat(fd->get(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) < limit)
    want = static_cast<std::size_t>(st.st_size) + 1;  // the usual case: one buffer of the right size
  out.resize(want);
  std::size_t got = 0;
  while (got < limit) {
    if (got == out.size()) out.resize(std::min(limit, out.size() * 2 + 4096));
    ssize_t n = ::read(fd->get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error_text(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

}  // namespace vornix::links
