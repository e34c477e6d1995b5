#include "runtimes/archive.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include "base/files.hpp"
#include "base/source_dir.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "platform/folders.hpp"
#include "runtimes/archive_handles.hpp"

namespace vornix::runtimes {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotFound = "bundled runtimes not found (run `scripts/make-runtimes`)";
constexpr const char* kLockName = ".lock";
constexpr std::size_t kReadBlock = 64 * 1024;

std::string display(const fs::path& p) { return utf8::decode_lossy(p.native()); }

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Splits a "/"-separated archive name into components without "" and ".". False on "..".
bool split_components(std::string_view name, std::vector<std::string_view>& out) {
  std::size_t pos = 0;
  while (pos <= name.size()) {
    std::size_t end = name.find('/', pos);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(pos, end - pos);
    if (part == "..") return false;
    if (!part.empty() && part != ".") out.push_back(part);
    pos = end + 1;
  }
  return true;
}

std::string join(const std::vector<std::string_view>& parts) {
  std::string out;
  for (std::string_view part : parts) {
    if (!out.empty()) out += '/';
    out += part;
  }
  return out;
}

Result<std::string> checked_name(std::string_view name) {
  if (name.empty()) return fail("entry without a name");
  if (name.find('\0') != std::string_view::npos) return fail("entry name holds a NUL byte");
  if (name.front() == '/') return fail("entry has an absolute name: " + std::string(name));
  std::vector<std::string_view> parts;
  if (!split_components(name, parts)) return fail("entry name leads out of the folder: " + std::string(name));
  return join(parts);
}

fs::path exe_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

// Two unpacks at once (threads or processes) would share or remove each other's folders: an
// exclusive lock on a file in the runtimes folder keeps them apart. Closing the file releases it.
// Without `wait`, an empty descriptor says that another call holds the lock.
Result<UniqueFd> take_install_lock(const fs::path& file, bool wait) {
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) return fail("create " + display(file) + ": " + errno_text(errno));
  while (::flock(fd.get(), wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
    if (!wait && errno == EWOULDBLOCK) return UniqueFd();
    if (errno != EINTR) return fail("lock " + display(file) + ": " + errno_text(errno));
  }
  return fd;
}

// Older ids and the temporary folders of failed or cut-short unpacks: every folder in the
// runtimes folder but the id's. A link counts itself, never what it points at; plain files (the
// lock among them) are no folders and stay.
bool is_leftover(const fs::directory_entry& entry, const std::string& id) {
  std::error_code ec;
  if (entry.path().filename() == id) return false;
  return entry.is_symlink(ec) || entry.is_directory(ec);
}

// Removes the leftovers; failures are skipped. The caller holds the install lock.
void remove_leftovers(const fs::path& runtimes, const std::string& id) {
  std::error_code ec;
  for (fs::directory_iterator it(runtimes, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_leftover(*it, id)) continue;
    std::error_code entry_ec;
    if (it->is_symlink(entry_ec)) fs::remove(it->path(), entry_ec);
    else fs::remove_all(it->path(), entry_ec);
  }
}

// On the reuse path: an install killed during its clean-up leaves folders that no later call
// would reach, since they all return here. Only when no other call holds the lock, as one that
// does may be writing its temporary folder right now; nothing is waited for.
void remove_leftovers_if_idle(const fs::path& runtimes, const std::string& id) {
  std::error_code ec;
  bool any = false;
  for (fs::directory_iterator it(runtimes, ec), end; !ec && it != end && !any; it.increment(ec))
    any = is_leftover(*it, id);
  if (!any) return;
  auto lock = take_install_lock(runtimes / kLockName, /*wait=*/false);
  if (lock && *lock) remove_leftovers(runtimes, id);
}

Result<std::string> read_manifest_text(const fs::path& file) {
  auto bytes = read_file_bytes(file);
  if (!bytes) return fail("read manifest: " + bytes.error().message());
  if (!utf8::is_valid(*bytes)) return fail("read manifest: stream did not contain valid UTF-8");
  return std::move(*bytes);
}

Result<void> write_marker(const fs::path& file, const std::string& id) {
  UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return fail("mark complete: " + errno_text(errno));
  std::size_t done = 0;
  while (done < id.size()) {
    ssize_t n = ::write(fd.get(), id.data() + done, id.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("mark complete: " + errno_text(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

bool marker_present(const fs::path& final_dir) {
  std::error_code ec;
  return fs::is_regular_file(final_dir / ".complete", ec);
}

// As many link hops as the kernel follows before it gives up.
constexpr int kMaxLinkHops = 40;

// Follows a relative path below `base` as an open would, every link on the way (live or dangling)
// replaced by its target; names past the first missing one are taken as they stand. False when
// it leads out of `base` (an absolute link, ".." above it, too many hops).
bool stays_below(const fs::path& base, std::vector<std::string> names) {
  std::vector<std::string> at;  // the folders walked, below base
  bool missing = false;
  int hops = 0;
  std::reverse(names.begin(), names.end());  // a stack: the next name at the back
  while (!names.empty()) {
    std::string name = std::move(names.back());
    names.pop_back();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    at.push_back(name);
    if (missing) continue;
    fs::path here = base;
    for (const auto& part : at) here /= part;
    struct stat st {};
    if (::lstat(here.c_str(), &st) != 0) {
      missing = true;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) continue;
    if (++hops > kMaxLinkHops) return false;
    std::error_code ec;
    const std::string target = fs::read_symlink(here, ec).native();
    if (ec || target.empty() || target.front() == '/') return false;
    at.pop_back();
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (pos <= target.size()) {
      std::size_t end = target.find('/', pos);
      if (end == std::string::npos) end = target.size();
      parts.push_back(std::string_view(target).substr(pos, end - pos));
      pos = end + 1;
    }
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) names.emplace_back(*it);
  }
  return true;
}

std::vector<std::string> names_of(std::string_view rel) {
  std::vector<std::string> out;
  std::vector<std::string_view> parts;
  split_components(rel, parts);
  for (auto part : parts) out.emplace_back(part);
  return out;
}

}  // namespace

Result<std::string> check_entry(std::string_view name, EntryKind kind, std::string_view link_target) {
  auto rel = checked_name(name);
  if (!rel) return rel;
  switch (kind) {
    case EntryKind::file:
    case EntryKind::directory:
      return rel;
    case EntryKind::hardlink: {
      auto target = checked_name(link_target);
      if (!target) return fail("hard link " + std::string(name) + ": " + target.error());
      if (target->empty()) return fail("hard link to the folder itself: " + std::string(name));
      return rel;
    }
    case EntryKind::symlink: {
      std::string bad =
          "symbolic link leads out of the folder: " + std::string(name) + " -> " + std::string(link_target);
      if (link_target.empty() || link_target.front() == '/' || link_target.find('\0') != std::string_view::npos) {
        return fail(bad);
      }
      if (rel->empty()) return fail(bad);
      // Resolve the target from the link's own folder, by name only.
      std::vector<std::string_view> at;
      split_components(*rel, at);
      at.pop_back();
      std::size_t pos = 0;
      while (pos <= link_target.size()) {
        std::size_t end = link_target.find('/', pos);
        if (end == std::string_view::npos) end = link_target.size();
        std::string_view part = link_target.substr(pos, end - pos);
        if (part == "..") {
          if (at.empty()) return fail(bad);
          at.pop_back();
        } else if (!part.empty() && part != ".") {
          at.push_back(part);
        }
        pos = end + 1;
      }
      return rel;
    }
    case EntryKind::other:
      break;
  }
  return fail("unsupported entry type: " + std::string(name));
}

Result<void> extract_tar_gz(const fs::path& archive_path, const fs::path& dest, const ExtractLimits& limits,
                            int* write_error) {
  if (write_error) *write_error = 0;
  // A write refused on disk says why in the system's words (a full disk most of all), which
  // libarchive's own text ("Write failed") leaves out.
  auto write_failed = [write_error](struct archive* a) {
    std::string text = archive_text(a);
    if (const int err = archive_errno(a); err > 0) {
      if (write_error) *write_error = err;
      if (text.find(errno_text(err)) == std::string::npos) text += ": " + errno_text(err);
    }
    return fail("unpack runtimes: " + text);
  };
  UniqueFd fd(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail("open archive: " + errno_text(errno));

  std::error_code ec;
  fs::path base = fs::canonical(dest, ec);
  if (ec) return fail("unpack runtimes: " + ec.message());
  const std::string prefix = base.native() + "/";

  ArchiveReader in(archive_read_new());
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_fd(in.get(), fd.get(), kReadBlock) != ARCHIVE_OK) {
    return fail("unpack runtimes: " + archive_text(in.get()));
  }
  ArchiveWriter out(archive_write_disk_new());
  // The names are checked and rewritten under `base` below; libarchive adds its own refusal of
  // ".." and of writing through symbolic links. Owners are not restored, so neither are
  // set-user-id bits.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);

  struct archive_entry* entry = nullptr;
  std::vector<std::string> links;  // the symbolic links written, checked once all are there
  std::uint64_t bytes = 0, entries = 0;
  while (true) {
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail("unpack runtimes: " + archive_text(in.get()));
    if (++entries > limits.max_entries)
      return fail("unpack runtimes: more than " + std::to_string(limits.max_entries) + " entries");
    const char* name = archive_entry_pathname(entry);
    EntryKind kind = entry_kind(entry);
    const char* target = kind == EntryKind::hardlink  ? archive_entry_hardlink(entry)
                         : kind == EntryKind::symlink ? archive_entry_symlink(entry)
                                                      : "";
    auto rel = check_entry(name != nullptr ? name : "", kind, target != nullptr ? target : "");
    if (!rel) return fail("unpack runtimes: " + rel.error());
    if (rel->empty()) continue;  // "./": the folder itself
    if (kind == EntryKind::file) {
      const auto size = static_cast<std::uint64_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
      if (size > limits.max_bytes - bytes)
        return fail("unpack runtimes: the files come to more than " + std::to_string(limits.max_bytes) + " bytes");
      bytes += size;
    }
    archive_entry_set_pathname(entry, (prefix + *rel).c_str());
    if (kind == EntryKind::hardlink) {
      // A link to a file behind a folder link could be a file outside the folder.
      std::vector<std::string> folders = names_of(*checked_name(target));
      std::string name = folders.back();
      folders.pop_back();
      fs::path real = base;
      for (const auto& part : folders) {
        real /= part;
        if (fs::is_symlink(real, ec))
          return fail("unpack runtimes: hard link through a symbolic link: " + std::string(name));
      }
      archive_entry_set_hardlink(entry, (prefix + *checked_name(target)).c_str());
    }
    if (kind == EntryKind::symlink) links.push_back(*rel);
    r = archive_write_header(out.get(), entry);
    if (r < ARCHIVE_WARN) return write_failed(out.get());
    if (kind == EntryKind::file && archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      while ((r = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_OK) return write_failed(out.get());
      }
      if (r != ARCHIVE_EOF) return fail("unpack runtimes: " + archive_text(in.get()));
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return write_failed(out.get());
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) return write_failed(out.get());
  // Each link checked alone stays inside, but a chain of them may not: one link's ".." can start
  // from where another one leads. Checked on what is on disk now, every link in place.
  for (const auto& link : links)
    if (!stays_below(base, names_of(link)))
      return fail("unpack runtimes: symbolic link leads out of the folder: " + link);
  return {};
}

std::vector<fs::path> resource_candidates(const std::optional<fs::path>& hint, const Settings& settings) {
  std::vector<fs::path> out;
  if (const auto& dir = settings.resources_dir; dir && utf8::is_valid(*dir)) out.emplace_back(*dir);
  if (hint) out.push_back(*hint / "resources");
  if (fs::path dir = exe_dir(); !dir.empty()) {
    out.push_back(dir / "../Resources/resources");
    out.push_back(dir / "resources");
  }
  if (*build::source_dir()) out.push_back(fs::path(build::source_dir()) / "resources");
  return out;
}

std::optional<fs::path> first_complete_candidate(const std::vector<fs::path>& candidates) {
  for (const fs::path& dir : candidates) {
    std::error_code ec;
    // An empty value names the current folder.
    fs::path base = dir.empty() ? fs::path(".") : dir;
    if (fs::is_regular_file(base / "runtimes.tar.gz", ec) && fs::is_regular_file(base / "runtimes.json", ec)) {
      return dir;
    }
  }
  return std::nullopt;
}

Result<UnpackedRuntimes> unpack_bundled_runtimes(const std::optional<fs::path>& resource_hint,
                                                 const Settings& settings) {
  return unpack_from_candidates(resource_candidates(resource_hint, settings), platform::data_dir(settings));
}

Result<UnpackedRuntimes> unpack_from_candidates(const std::vector<fs::path>& candidates, const fs::path& data_dir) {
  auto dir = first_complete_candidate(candidates);
  if (!dir) return fail(kNotFound);
  return unpack_runtimes_from(*dir, data_dir);
}

Result<UnpackedRuntimes> unpack_runtimes_from(const fs::path& resources_dir, const fs::path& data_dir) {
  auto text = read_manifest_text(resources_dir / "runtimes.json");
  if (!text) return fail(text.error());
  auto manifest = parse_manifest(*text);
  if (!manifest) return fail("parse manifest: " + manifest.error());

  const fs::path runtimes = data_dir / "runtimes";
  const fs::path final_dir = runtimes / manifest->id;
  if (marker_present(final_dir)) {
    remove_leftovers_if_idle(runtimes, manifest->id);
    return UnpackedRuntimes{final_dir, *manifest, 0.0};
  }

  const auto start = std::chrono::steady_clock::now();
  std::error_code ec;
  fs::create_directories(runtimes, ec);
  if (ec) return fail("create " + display(runtimes) + ": " + ec.message());
  auto lock = take_install_lock(runtimes / kLockName, /*wait=*/true);
  if (!lock) return fail(lock.error());
  // Another call may have finished the same install while this one waited.
  if (marker_present(final_dir)) {
    remove_leftovers(runtimes, manifest->id);
    return UnpackedRuntimes{final_dir, *manifest, 0.0};
  }

  // Nothing else can use what is there now: older ids, a folder of this id without its marker,
  // and the temporary folders of earlier attempts (none is being written while the lock is held).
  // On a nearly full disk the unpack needs their room.
  remove_leftovers(runtimes, manifest->id);
  fs::remove_all(final_dir, ec);
  const fs::path partial = runtimes / (manifest->id + ".partial-" + std::to_string(::getpid()));
  fs::create_directories(partial, ec);
  if (ec) return fail("create " + display(partial) + ": " + ec.message());

  if (auto done = extract_tar_gz(resources_dir / "runtimes.tar.gz", partial); !done) return fail(done.error());
  if (auto marked = write_marker(partial / ".complete", manifest->id); !marked) return fail(marked.error());

  fs::remove_all(final_dir, ec);
  fs::rename(partial, final_dir, ec);
  if (ec) return fail("install runtimes: " + ec.message());

  remove_leftovers(runtimes, manifest->id);

  std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
  return UnpackedRuntimes{final_dir, *manifest, spent.count()};
}

}  // namespace vornix::runtimes
