#include "base/files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/held_folder.hpp"
#include "base/unique_fd.hpp"
#include "base/uuid.hpp"

namespace vornix {

namespace {
std::string reason(int err) { return std::generic_category().message(err); }
}  // namespace

std::expected<std::string, std::error_code> read_file_bytes(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::string out;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return out;
    } else if (errno != EINTR) {
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
  }
}

int write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

int rename_replacing(int from_dir, const char* from, int to_dir, const char* to) {
  // A plain rename over the old name. Swapping the two names (RENAME_EXCHANGE) and deleting the
  // old one spares ext4 its write-out at the rename, but file watchers (the dev server's) then miss
  // the change, and the preview stays as it was.
  return ::renameat(from_dir, from, to_dir, to) == 0 ? 0 : errno;
}

Result<std::string> read_file(const std::filesystem::path& path) {
  auto bytes = read_file_bytes(path);
  if (!bytes) return fail("cannot read " + path.string() + ": " + bytes.error().message());
  return std::move(*bytes);
}

namespace {

// Writes `content` to `tmp` (opened with `flags`), syncs it and renames it over `path`.
Result<void> write_through(const std::filesystem::path& path, std::string_view content,
                           const std::filesystem::path& tmp, int flags) {
  auto dir = path.parent_path();
  auto failed = [&](int err) {
    ::unlink(tmp.c_str());
    return fail("cannot write " + path.string() + ": " + reason(err));
  };
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | flags, 0666));
  if (!fd) return fail("cannot write " + path.string() + ": " + reason(errno));
  if (int err = write_all(fd.get(), content)) return failed(err);
  if (::fsync(fd.get()) != 0) return failed(errno);
  if (::close(fd.release()) != 0) return failed(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return failed(errno);
  // Make the rename itself durable; a folder that cannot be synced changes nothing for the caller.
  UniqueFd dfd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dfd) ::fsync(dfd.get());
  return {};
}

}  // namespace

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view content) {
  auto dir = path.parent_path();
  auto tmp = (dir.empty() ? std::filesystem::path(".") : dir) /
             ("." + path.filename().string() + ".tmp-" + uuid_v4().substr(0, 8));
  return write_through(path, content, tmp, O_EXCL);
}

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view content,
                               const std::filesystem::path& temp) {
  // Whatever stands at the temporary name (a file left by a killed write, or a link) goes first,
  // so that the write below never goes through a link.
  ::unlink(temp.c_str());
  return write_through(path, content, temp, O_EXCL);
}

int HeldFolder::open(std::string_view folder) {
  if (!fd_ || path_ != folder) {
    path_ = folder;
    fd_ = UniqueFd(::open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  return fd_.get();
}

std::vector<std::string> slash_names(std::string_view text) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto slash = text.find('/', pos);
    if (slash == std::string_view::npos) slash = text.size();
    if (slash > pos) names.emplace_back(text.substr(pos, slash - pos));
    pos = slash + 1;
  }
  return names;
}

}  // namespace vornix
