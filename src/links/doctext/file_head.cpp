/*
 * Opens a path and reads its first bytes in three layers: open_regular_file vets the descriptor,
 * read_head fills a buffer from it, and file_head turns a failure into an empty string, which then
 * looks the same as an empty file.
 */
#include "links/doctext/file_head.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "links/doctext/os_error.hpp"

namespace vornix::links {

Result<UniqueFd> open_regular_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  UniqueFd owned(fd);
  struct stat st {};
  // Asks about the opened descriptor, not the path, so the answer holds for the very file that
  // will be read.
  if (::fstat(fd, &st) != 0) return fail(os_error_text(errno));
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  return owned;
}

Result<std::string> read_head(const std::string& path, std::size_t limit) {
  auto fd = open_regular_file(path);
  if (!fd) return fail(fd.error());
  std::string out(limit, '\0');
  std::size_t got = 0;
  // One read may return fewer bytes than asked, so reading goes on until the limit or the end of
  // the file.
  while (got < limit) {
    const ssize_t n = ::read(fd->get(), out.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

std::string file_head(const std::filesystem::path& path, std::size_t limit) {
  return read_head(path.string(), limit).value_or(std::string());
}

}  // namespace vornix::links
