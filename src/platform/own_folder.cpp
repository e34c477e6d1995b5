/*
 * Works on folders and records through directory descriptors rather than whole paths, so a name is
 * looked up in a folder already held open. Opening walks down one name at a time, renaming aside
 * what is not a folder; the names it gives carry a time stamp that pruning later parses to decide
 * what to delete. Records are read with a size bound and written through a temporary file and a
 * rename. Deletion descends the same way, and pruning uses it for the entries it drops. No state
 * is kept between calls.
 */
#include "platform/own_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/files.hpp"

namespace vornix {
namespace {

// Deeper than anything the program makes under its folders; a deeper tree is left, not walked.
constexpr int kMaxRemoveDepth = 64;

void note(const FolderLog& log, const std::string& line) {
  if (log) {
    log(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

// Serves the log line alone. The look does not follow a link, so a link is reported as such
// whatever it points to.
const char* kind_of(int dirfd, const std::string& name) {
  struct stat st {};
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return "an entry";
  if (S_ISLNK(st.st_mode)) return "a link";
  if (S_ISREG(st.st_mode)) return "a file";
  return "not a folder";
}

// Renames `name` of `dirfd` to a free "{name}.set-aside-{unix ms}[-n]"; never replaces anything.
bool set_aside(int dirfd, const std::string& name, const std::string& shown, const FolderLog& log) {
  // Read before the rename, since afterwards nothing stands at this name.
  const char* kind = kind_of(dirfd, name);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  // A clock before 1970 gives 0 rather than a negative number: set_aside_stamp takes digits alone,
  // so a minus sign would hide the entry from pruning.
  const std::string base = name + ".set-aside-" + std::to_string(ms < 0 ? 0 : ms);
  for (int n = 1; n <= 100; ++n) {
    std::string target = n == 1 ? base : base + "-" + std::to_string(n);
    // RENAME_NOREPLACE makes the test for a free name and the rename one step. A taken name gives
    // EEXIST and the next number is tried, "-2" after the bare stamp; another error would not
    // change with the name, so it ends the loop.
    if (::renameat2(dirfd, name.c_str(), dirfd, target.c_str(), RENAME_NOREPLACE) == 0) {
      note(log, "set aside " + shown + " (" + kind + " where Vornix keeps its own folder), now " + target);
      return true;
    }
    if (errno != EEXIST) break;
  }
  note(log, "cannot set aside " + shown + " (" + kind + " where Vornix keeps its own folder); not used");
  return false;
}

}  // namespace

std::optional<UniqueFd> open_own_folder(const std::filesystem::path& root, std::string_view rel, bool create,
                                        const FolderLog& log) {
  UniqueFd current(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current && errno == ENOENT && create) {
    std::error_code ec;
    std::filesystem::create_directories(root, ec);
    current.reset(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (!current) return std::nullopt;
  std::string shown = root.string();
  for (const auto& name : slash_names(rel)) {
    // Either name would step out of the one-folder-at-a-time descent, so the whole request is
    // refused.
    if (name == "." || name == "..") return std::nullopt;
    shown += "/" + name;
    bool opened = false;
    // Three rounds at most: set aside or made, then opened (another thread may make it first).
    for (int round = 0; round < 3 && !opened; ++round) {
      // Looked up in the folder held open from the step before, so a change to the path above it
      // cannot redirect the walk.
      int fd = ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        current.reset(fd);
        opened = true;
      } else if (errno == ENOENT) {
        if (!create) return std::nullopt;
        // EEXIST means somebody else made the entry in between. The next round opens it with the
        // same checks, whatever it turned out to be.
        if (::mkdirat(current.get(), name.c_str(), 0755) != 0 && errno != EEXIST) return std::nullopt;
      } else if (errno == ELOOP || errno == ENOTDIR) {
        // With create, a link in the way uses all three rounds: set aside, then made as a folder,
        // then opened. Without create the link is still set aside, but the answer is none.
        if (!set_aside(current.get(), name, shown, log) || !create) return std::nullopt;
      } else {
        return std::nullopt;
      }
    }
    if (!opened) return std::nullopt;
  }
  return current;
}

std::optional<std::filesystem::path> own_folder(const std::filesystem::path& root, std::string_view rel, bool create,
                                                const FolderLog& log) {
  if (!open_own_folder(root, rel, create, log)) return std::nullopt;
  auto path = root;
  for (const auto& name : slash_names(rel)) path /= name;
  return path;
}

std::expected<std::string, RecordFault> read_record_at(int dirfd, const std::string& name, std::size_t max_bytes) {
  // O_NONBLOCK lets the open of a FIFO return at once so that fstat can refuse it, and O_NOCTTY
  // keeps a terminal device from becoming the controlling terminal.
  UniqueFd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno == ENOENT ? RecordFault::missing : RecordFault::damaged);
  struct stat st {};
  // The size is checked before the buffer is allocated, so an oversized file costs no memory.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
      static_cast<std::uint64_t>(st.st_size) > max_bytes)
    return std::unexpected(RecordFault::damaged);
  std::string out;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  // The file may grow while it is read: one byte past the limit is enough to know.
  while (true) {
    if (got == out.size()) {
      if (out.size() > max_bytes) return std::unexpected(RecordFault::damaged);
      // A full buffer does not prove the end of the file, so it grows for one more read. With a
      // limit of 100 and a file of 100 bytes it becomes 101: a read of 0 ends the loop with 100
      // bytes, while one more byte fills it and the next round reports damage.
      out.resize(std::min(max_bytes + 1, std::max<std::size_t>(out.size() * 2, 4096)));
    }
    ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return std::unexpected(RecordFault::damaged);
    }
  }
  if (got > max_bytes) return std::unexpected(RecordFault::damaged);
  out.resize(got);
  return out;
}

int write_record_at(int dirfd, const std::string& name, const RecordWrite& how, const std::function<int(int)>& fill) {
  using Leftover = RecordWrite::Leftover;
  using Sync = RecordWrite::Sync;
  const char* temp = how.temp.c_str();
  // The result is ignored because usually nothing is there; if something remains, the exclusive
  // create below fails on it.
  if (how.leftover == Leftover::removed_first) ::unlinkat(dirfd, temp, 0);
  auto create = [&] {
    // O_EXCL refuses whatever already stands at the temporary name, a link included, so the
    // content goes into a file made by this call.
    return UniqueFd(::openat(dirfd, temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, how.mode));
  };
  UniqueFd out = create();
  if (!out && errno == EEXIST && how.leftover == Leftover::removed_on_clash && ::unlinkat(dirfd, temp, 0) == 0)
    out = create();
  if (!out) return errno;
  if (how.keep_mode) {
    struct stat old {};
    // fchmod is not reduced by the umask, unlike the mode given at creation. The mask 0777 carries
    // over the permission bits but not setuid, setgid or sticky; a link at the name lends no mode.
    if (::fstatat(dirfd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode))
      ::fchmod(out.get(), old.st_mode & 0777);
  }
  // The first error sticks and skips the steps after it, so the rename is reached only with
  // content written, flushed as asked and closed.
  int err = fill(out.get());
  if (!err && how.sync == Sync::data && ::fdatasync(out.get()) != 0) err = errno;
  if (!err && how.sync == Sync::file_and_folder && ::fsync(out.get()) != 0) err = errno;
  // Closed by hand because close can report a delayed write error, which must stop the rename.
  // release gives up ownership first, so the descriptor is not closed twice.
  if (!err && ::close(out.release()) != 0) err = errno;
  if (!err && ::renameat(dirfd, temp, dirfd, name.c_str()) != 0) err = errno;
  if (!err && how.sync == Sync::file_and_folder) ::fsync(dirfd);  // the rename itself
  if (err) ::unlinkat(dirfd, temp, 0);
  return err;
}

int write_record_at(int dirfd, const std::string& name, const RecordWrite& how, std::string_view bytes) {
  return write_record_at(dirfd, name, how, [bytes](int fd) { return write_all(fd, bytes); });
}

std::expected<std::string, RecordFault> read_own_record(const std::filesystem::path& root, std::string_view rel,
                                                        std::size_t max_bytes, const FolderLog& log) {
  // ".vornix/undo/last" splits into folder ".vornix/undo" and name "last"; without a slash the
  // folder part is empty and the whole text is the name.
  auto slash = rel.rfind('/');
  std::string_view folder = slash == std::string_view::npos ? std::string_view{} : rel.substr(0, slash);
  std::string name(slash == std::string_view::npos ? rel : rel.substr(slash + 1));
  auto dir = open_own_folder(root, folder, false, log);
  if (!dir) return std::unexpected(RecordFault::missing);
  return read_record_at(dir->get(), name, max_bytes);
}

std::optional<std::vector<std::string>> entry_names_at(int dirfd) {
  // fdopendir takes over its descriptor and closedir closes it, so a duplicate is handed over and
  // dirfd stays open for the caller.
  int copy = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::nullopt;
  DIR* d = ::fdopendir(copy);
  if (!d) {
    ::close(copy);
    return std::nullopt;
  }
  ::rewinddir(d);  // the copy shares its position with dirfd
  std::vector<std::string> names;
  while (auto* e = ::readdir(d)) {
    std::string_view n(e->d_name);
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  return names;
}

namespace {

// True means the entry is gone, so one that vanished on its own counts as success.
bool remove_below(int dirfd, const std::string& name, int depth) {
  struct stat st {};
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(dirfd, name.c_str(), 0) == 0 || errno == ENOENT;
  // The folder is left in place, which makes the removal of its parents fail as not empty, and
  // false reaches the top. The limit also bounds the recursion and the descriptors held, one for
  // each level.
  if (depth >= kMaxRemoveDepth) return false;
  UniqueFd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    // Replaced by a link or a file since the look: that entry itself goes.
    if (errno == ELOOP || errno == ENOTDIR) return ::unlinkat(dirfd, name.c_str(), 0) == 0;
    return errno == ENOENT;
  }
  bool all = true;
  if (auto names = entry_names_at(fd.get())) {
    // The call stands before "&& all" so that it runs even after a failure: one stubborn entry
    // does not keep its neighbours from being deleted. The names were collected beforehand, so
    // deleting does not disturb the listing.
    for (const auto& n : *names) all = remove_below(fd.get(), n, depth + 1) && all;
  } else {
    all = false;
  }
  fd.reset();
  return ::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) == 0 && all;
}

}  // namespace

bool remove_entry_at(int dirfd, const std::string& name) { return remove_below(dirfd, name, 0); }

namespace {

constexpr std::string_view kSetAsideMark = ".set-aside-";

bool all_digits(std::string_view text) {
  // Eighteen digits fit in 64 bits, so the stoll calls in set_aside_stamp cannot overflow and
  // throw.
  return !text.empty() && text.size() <= 18 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The stamp and the number after it of a set-aside name of `name` (any name when empty).
std::optional<std::pair<std::int64_t, std::int64_t>> set_aside_stamp(std::string_view entry, std::string_view name) {
  // The last mark counts, as an entry may have been set aside twice:
  // "undo.set-aside-5.set-aside-9" is the name "undo.set-aside-5" with stamp 9.
  auto mark = entry.rfind(kSetAsideMark);
  if (mark == std::string_view::npos || mark == 0) return std::nullopt;
  if (!name.empty() && entry.substr(0, mark) != name) return std::nullopt;
  auto rest = entry.substr(mark + kSetAsideMark.size());
  auto dash = rest.find('-');
  auto ms = rest.substr(0, dash);
  // "undo.set-aside-1700000000000-2" gives the pair (1700000000000, 2). Without a suffix the
  // number is 1, matching the first try in set_aside.
  auto n = dash == std::string_view::npos ? std::string_view("1") : rest.substr(dash + 1);
  if (!all_digits(ms) || !all_digits(n)) return std::nullopt;
  return std::pair{std::stoll(std::string(ms)), std::stoll(std::string(n))};
}

}  // namespace

void prune_set_aside(int dirfd, std::string_view name, std::chrono::system_clock::time_point now) {
  auto names = entry_names_at(dirfd);
  if (!names) return;
  std::vector<std::pair<std::pair<std::int64_t, std::int64_t>, std::string>> found;
  for (auto& entry : *names)
    if (auto stamp = set_aside_stamp(entry, name)) found.emplace_back(*stamp, std::move(entry));
  // Newest first, by stamp and then by number. Comparing numbers rather than text puts "-10" ahead
  // of "-9" within the same millisecond.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  const auto oldest = std::chrono::duration_cast<std::chrono::milliseconds>((now - kSetAsideMaxAge).time_since_epoch());
  // Of five entries, those at index 3 and 4 go whatever their age, and the first three go only
  // when past the age limit. With an empty name the entries of all names share that one count. A
  // failed removal is left for a later call.
  for (std::size_t i = 0; i < found.size(); ++i)
    if (i >= kSetAsideKept || found[i].first.first < oldest.count()) (void)remove_entry_at(dirfd, found[i].second);
}

}  // namespace vornix
