/*
 * Reads, writes and removes files at relative paths below a folder without following links on the
 * way down. split() cuts the path, open_folder_below() walks to the parent and yields a
 * descriptor, and the last step works on the bare name relative to it, so a folder renamed or
 * swapped meanwhile cannot redirect it. Writes pass through a temporary name, and
 * remove_write_leftovers() later recognises such names and deletes what an interrupted write left.
 * Writes made without a flush of their own need flush_file_system() before anyone may rely on them
 * being on disk.
 */
#include "workspace/file_io.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <map>
#include <set>
#include <vector>

#include "base/unique_fd.hpp"
#include "base/uuid.hpp"
#include "platform/own_folder.hpp"

namespace vornix::workspace {
namespace fs = std::filesystem;

namespace {

// temp_name() builds names from these two and is_temp_of() recognises them by the same values.
// Changing either one leaves older leftovers unrecognised.
constexpr std::string_view kTempInfix = ".vornix-tmp-";
constexpr std::size_t kTempTagLength = 8;

std::string error_text(int err) { return std::strerror(err); }

struct SplitPath {
  std::vector<std::string> folders;
  std::string name;
};

// "src/app/main.ts" gives the folders "src" and "app" and the name "main.ts". Empty components are
// dropped, so "a//b" equals "a/b", while a trailing slash leaves the name empty.
SplitPath split(std::string_view relative) {
  SplitPath out;
  std::size_t start = 0;
  for (std::size_t slash; (slash = relative.find('/', start)) != std::string_view::npos; start = slash + 1) {
    if (slash > start) out.folders.emplace_back(relative.substr(start, slash - start));
  }
  out.name = std::string(relative.substr(start));
  return out;
}

// The folder below `dir`, walked one component at a time without following links: a linked
// subfolder fails instead of leading elsewhere. With `make`, missing folders are made.
std::expected<UniqueFd, int> open_folder_below(const fs::path& dir, const std::vector<std::string>& folders,
                                               bool make) {
  // The base folder itself may be reached through a link; only the components below it are opened
  // with O_NOFOLLOW.
  UniqueFd fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(errno);
  constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  for (const auto& folder : folders) {
    int next = ::openat(fd.get(), folder.c_str(), kFlags);
    if (next < 0 && errno == ENOENT && make) {
      // EEXIST means someone else made the entry since the failed open. The second open then
      // decides whether it is a real folder.
      if (::mkdirat(fd.get(), folder.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
      next = ::openat(fd.get(), folder.c_str(), kFlags);
    }
    if (next < 0) return std::unexpected(errno);
    // The child replaces its parent as the starting point, so only one folder is held however deep
    // the path goes.
    fd.reset(next);
  }
  return fd;
}

// The first 8 characters of a UUID are hex digits before its first hyphen, so "index.html" may
// become ".index.html.vornix-tmp-1a2b3c4d".
std::string temp_name(const std::string& name) {
  return "." + name + std::string(kTempInfix) + uuid_v4().substr(0, kTempTagLength);
}

// Matches the exact shape of temp_name(), since a match gets deleted. For "index.html" the head is
// 1 + 10 + 12 = 23 characters, so an entry must have 31. The length test comes first and keeps the
// substr calls in range.
bool is_temp_of(std::string_view entry, std::string_view name) {
  const std::size_t head = 1 + name.size() + kTempInfix.size();
  if (entry.size() != head + kTempTagLength || !entry.starts_with('.')) return false;
  if (entry.substr(1, name.size()) != name || entry.substr(1 + name.size(), kTempInfix.size()) != kTempInfix)
    return false;
  for (char c : entry.substr(head))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Result<void> write_in(int dirfd, const std::string& name, std::string_view bytes, Flush flush) {
  // With Flush::each the data is synced as part of this write; otherwise the caller syncs once
  // after a batch of files.
  const RecordWrite how{temp_name(name), 0644, RecordWrite::Leftover::kept, true,
                        flush == Flush::each ? RecordWrite::Sync::data : RecordWrite::Sync::none};
  if (int err = write_record_at(dirfd, name, how, bytes)) return fail(error_text(err));
  return {};
}

}  // namespace

// Tells a missing entry from one that is there but cannot be read as a regular file. Callers
// depend on the difference: complete_seeding() writes where the entry is missing and leaves alone
// what is reported as other. A missing parent folder counts as missing, a linked one as other.
EntryBelow read_entry_below(const fs::path& dir, std::string_view relative) {
  const SplitPath path = split(relative);
  auto folder = open_folder_below(dir, path.folders, false);
  if (!folder) return {folder.error() == ENOENT ? EntryKind::missing : EntryKind::other, {}};
  struct stat st {};
  if (::fstatat(folder->get(), path.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return {errno == ENOENT ? EntryKind::missing : EntryKind::other, {}};
  if (!S_ISREG(st.st_mode)) return {EntryKind::other, {}};
  // Non-blocking and checked again after opening: a FIFO swapped in meanwhile must not hang us.
  UniqueFd fd(::openat(folder->get(), path.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {EntryKind::other, {}};
  EntryBelow entry{EntryKind::file, {}};
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n > 0) {
      entry.bytes.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      return entry;
    } else if (errno != EINTR) {
      // The bytes read so far are dropped. Returned as a file, they would look like a cut one,
      // which complete_seeding() overwrites.
      return {EntryKind::other, {}};
    }
  }
}

// Folds missing and unreadable into nullopt; an empty file still gives an empty string.
std::optional<std::string> read_file_below(const fs::path& dir, std::string_view relative) {
  EntryBelow entry = read_entry_below(dir, relative);
  if (entry.kind != EntryKind::file) return std::nullopt;
  return std::move(entry.bytes);
}

Result<void> write_file_below(const fs::path& dir, std::string_view relative, std::string_view bytes,
                              bool make_parents, Flush flush) {
  const SplitPath path = split(relative);
  auto folder = open_folder_below(dir, path.folders, make_parents);
  if (!folder) return fail(error_text(folder.error()));
  return write_in(folder->get(), path.name, bytes, flush);
}

Result<void> flush_file_system(const fs::path& dir) {
  // Opened for reading because syncfs() refuses an O_PATH descriptor. One call covers the whole
  // file system that holds the folder, and with it all files written there before.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(error_text(errno));
  if (::syncfs(fd.get()) != 0) return fail(error_text(errno));
  return {};
}

// Succeeds when the file or its parent folder is already gone, so it can be repeated after an
// interruption. A link at the last name is removed itself, not its target, and a folder there is
// an error.
Result<void> remove_file_below(const fs::path& dir, std::string_view relative) {
  const SplitPath path = split(relative);
  auto folder = open_folder_below(dir, path.folders, false);
  if (!folder) return folder.error() == ENOENT ? Result<void>{} : fail(error_text(folder.error()));
  if (::unlinkat(folder->get(), path.name.c_str(), 0) != 0 && errno != ENOENT) return fail(error_text(errno));
  return {};
}

Result<void> replace_with_folder(const fs::path& dir, std::string_view name) {
  UniqueFd fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(error_text(errno));
  const std::string entry(name);
  struct stat st {};
  // Without following links, a link to a folder is not taken for a folder: it is unlinked and a
  // real one made. An existing real folder is kept with its contents. If the lookup fails,
  // mkdirat() below either makes the folder or reports the error.
  if (::fstatat(fd.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    if (::unlinkat(fd.get(), entry.c_str(), 0) != 0) return fail(error_text(errno));
  }
  if (::mkdirat(fd.get(), entry.c_str(), 0777) != 0) return fail(error_text(errno));
  return {};
}

// Best effort: a folder that cannot be opened or listed is skipped and failed removals are
// ignored. Grouping by parent lists each folder once, so ".vornix/seeding" becomes the name
// "seeding" under the folder ".vornix".
void remove_write_leftovers(const fs::path& dir, std::span<const std::string_view> relative_files) {
  std::map<std::vector<std::string>, std::set<std::string>> by_folder;
  for (auto relative : relative_files) {
    SplitPath path = split(relative);
    by_folder[std::move(path.folders)].insert(std::move(path.name));
  }
  for (const auto& [folders, names] : by_folder) {
    auto folder = open_folder_below(dir, folders, false);
    if (!folder) continue;
    // An O_PATH descriptor cannot be listed, so the same folder is opened again for reading
    // through ".".
    int list_fd = ::openat(folder->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list_fd < 0) continue;
    // On success the stream owns list_fd and closedir() closes it; only the failure branch may
    // close it by hand.
    DIR* listing = ::fdopendir(list_fd);
    if (!listing) {
      ::close(list_fd);
      continue;
    }
    // Names are copied because readdir() may reuse its entry, and removed only after the listing,
    // so the folder does not change while it is read.
    std::vector<std::string> leftovers;
    while (const dirent* e = ::readdir(listing)) {
      std::string_view entry = e->d_name;
      for (const auto& name : names)
        if (is_temp_of(entry, name)) leftovers.emplace_back(entry);
    }
    ::closedir(listing);
    for (const auto& leftover : leftovers) ::unlinkat(folder->get(), leftover.c_str(), 0);
  }
}

// A folder that already exists is a success. Unlike the walk above, this follows links in the
// path.
Result<void> create_folders(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  return {};
}

}  // namespace vornix::workspace
