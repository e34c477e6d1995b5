#include "agent/tools/file_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/unistr.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>
#include <system_error>

#include "base/files.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"

namespace vornix::agent::tools {

std::string system_error_text(int err) { return std::generic_category().message(err); }

namespace {

enum class Refusal { none, folder, not_regular, too_large, binary, system };

struct Loaded {
  Refusal why = Refusal::none;
  int err = 0;                // Refusal::system
  std::uintmax_t size = 0;    // Refusal::too_large
  unsigned mode = 0;          // the file's permission bits
};

// The bytes of `name` (relative to the folder `dirfd`) into `bytes`, reusing its memory.
// `known_file`: the name was a regular file, not a link, when its folder was read.
Loaded load_bytes(int dirfd, const char* name, std::string& bytes, bool known_file, struct stat* seen = nullptr) {
  struct stat own;
  struct stat& st = seen ? *seen : own;
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (known_file) {
    // Opening a regular file does nothing more; should it have been swapped for a link since,
    // it is refused rather than followed, and anything else is refused after the open below.
    flags |= O_NOFOLLOW;
  } else {
    if (::fstatat(dirfd, name, &st, 0) != 0) return {Refusal::system, errno};
    if (S_ISDIR(st.st_mode)) return {Refusal::folder};
    // A FIFO or a device would block the reader or never end.
    if (!S_ISREG(st.st_mode)) return {Refusal::not_regular};
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxTextFileBytes)
      return {Refusal::too_large, 0, static_cast<std::uintmax_t>(st.st_size)};
  }
  UniqueFd fd(::openat(dirfd, name, flags));
  if (!fd) return {Refusal::system, errno};
  if (::fstat(fd.get(), &st) != 0) return {Refusal::system, errno};
  if (S_ISDIR(st.st_mode)) return {Refusal::folder};
  if (!S_ISREG(st.st_mode)) return {Refusal::not_regular};
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxTextFileBytes)
    return {Refusal::too_large, 0, static_cast<std::uintmax_t>(st.st_size)};
  // The file may grow between the check and the read: never take more than one byte past the limit.
  const std::size_t most = kMaxTextFileBytes + 1;
  bytes.resize(std::min<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, most));
  std::size_t have = 0;
  while (true) {
    if (have == bytes.size()) {
      if (bytes.size() >= most) break;
      bytes.resize(std::min(bytes.size() * 2, most));
    }
    ssize_t n = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {Refusal::system, errno};
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > kMaxTextFileBytes) return {Refusal::too_large, 0, have};
  bytes.resize(have);
  if (std::memchr(bytes.data(), 0, std::min<std::size_t>(have, 8000)) != nullptr) return {Refusal::binary};
  return {Refusal::none, 0, 0, st.st_mode & 07777u};
}

}  // namespace

Result<std::string> read_text_file(const std::filesystem::path& path, unsigned* mode) {
  return read_text_file_at(AT_FDCWD, path.c_str(), mode);
}

Result<std::string> read_text_file_at(int dirfd, const char* name, unsigned* mode, struct stat* seen) {
  std::string bytes;
  const Loaded loaded = load_bytes(dirfd, name, bytes, false, seen);
  if (mode) *mode = loaded.mode;
  switch (loaded.why) {
    case Refusal::none: break;
    case Refusal::folder: return fail("is a folder (use list_files)");
    case Refusal::not_regular: return fail("not a regular file");
    case Refusal::too_large: return fail("too large to read (" + std::to_string(loaded.size) + " bytes)");
    case Refusal::binary: return fail("binary file");
    case Refusal::system: return fail(system_error_text(loaded.err));
  }
  if (utf8::is_valid(bytes)) return bytes;
  return utf8::decode_lossy(bytes);
}

bool read_text_bytes(int dirfd, const char* name, std::string& bytes, bool known_file) {
  return load_bytes(dirfd, name, bytes, known_file).why == Refusal::none;
}

std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  lines.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    auto line = text.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = nl + 1;
  }
  return lines;
}

Result<void> replace_file_content(const std::filesystem::path& path, std::string_view content) {
  return replace_file_content(path.native(), content);
}

namespace {

// Writes a file where none was: created in place, with no temporary name to rename (a rename costs
// as much as the create). None when something is there after all (a file, a link, a folder).
std::optional<Result<void>> write_new_file(int dirfd, const std::string& path, std::string_view content) {
  UniqueFd fd(::openat(dirfd, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) {
    if (errno == EEXIST) return std::nullopt;
    return fail(system_error_text(errno));
  }
  int err = write_all(fd.get(), content);
  if (::close(fd.release()) != 0 && !err) err = errno;
  if (!err) return Result<void>{};
  // A full disk leaves no part of the file behind.
  ::unlinkat(dirfd, path.c_str(), 0);
  return fail(system_error_text(err));
}

}  // namespace

Result<void> replace_file_content(const std::string& path, std::string_view content, std::optional<unsigned> known) {
  return replace_file_content_at(AT_FDCWD, path, content, known);
}

Result<void> replace_file_content_at(int dirfd, const std::string& path, std::string_view content,
                                     std::optional<unsigned> known) {
  struct stat st;
  if (known) st.st_mode = S_IFREG | *known;
  const bool found = known || ::fstatat(dirfd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!found && errno == ENOENT) {
    if (auto written = write_new_file(dirfd, path, content)) return *written;
  }
  // One generator per thread, seeded once: a patch names thousands of temporary files.
  thread_local std::mt19937_64 random{std::random_device{}()};
  // Beside the file, as text: a patch writes thousands, and each fs::path carries a list of its parts.
  const auto name_at = path.rfind('/') + 1;  // 0 without a folder
  std::string temp =
      path.substr(0, name_at) + "." + path.substr(name_at) + ".vornix-" + std::to_string(random()) + ".tmp";
  // Keep what the old file allowed (an executable script stays executable); a link's target's.
  mode_t mode = 0666;
  const bool keep_mode = found && !S_ISLNK(st.st_mode) ? S_ISREG(st.st_mode)
                                                       : ::fstatat(dirfd, path.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode);
  if (keep_mode) mode = st.st_mode & 07777;
  UniqueFd fd(::openat(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return fail(system_error_text(errno));
  auto failed = [&](int err) -> Result<void> {
    ::unlinkat(dirfd, temp.c_str(), 0);
    return fail(system_error_text(err));
  };
  // The umask may have taken bits away: put them back (looking first costs less than a change).
  struct stat made;
  if (keep_mode && (::fstat(fd.get(), &made) != 0 || (made.st_mode & 07777) != mode) && ::fchmod(fd.get(), mode) != 0)
    return failed(errno);
  if (int err = write_all(fd.get(), content)) return failed(err);
  if (::close(fd.release()) != 0) return failed(errno);
  if (int err = rename_replacing(dirfd, temp.c_str(), dirfd, path.c_str())) return failed(err);
  return {};
}

namespace {

std::string lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower()
      .toUTF8String(out);
  return out;
}

std::string_view stem(std::string_view name) { return name.substr(0, name.find('.')); }

}  // namespace

std::string suggest_similar_files(const std::filesystem::path& path) {
  if (!path.has_filename()) return {};
  const std::string target = lower(utf8::decode_lossy(path.filename().string()));
  const std::string target_stem(stem(target));
  std::error_code ec;
  std::filesystem::directory_iterator it(path.parent_path(), ec), end;
  if (ec) return {};
  std::vector<std::string> found;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = utf8::decode_lossy(it->path().filename().string());
    std::string low = lower(name);
    if (low == target) continue;
    if (low.find(target_stem) != std::string::npos || target.find(stem(low)) != std::string::npos)
      found.push_back(std::move(name));
  }
  if (found.empty()) return {};
  std::sort(found.begin(), found.end());
  if (found.size() > 3) found.resize(3);
  std::string names;
  for (const auto& name : found) names += (names.empty() ? "" : ", ") + name;
  return " \xE2\x80\x94 did you mean " + names + "?";
}

}  // namespace vornix::agent::tools
