#include "update/update_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "runtimes/archive.hpp"
#include "runtimes/archive_handles.hpp"

namespace vornix::update {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kInstallPrefix = "update install: ";

Result<void> refuse(std::string text) { return fail(std::string(kInstallPrefix) + text); }

// Unpacks into `dest` (an empty folder) under the same checks as the runtime archive, and refuses
// set-id bits outright rather than dropping them.
Result<void> unpack(std::span<const unsigned char> package, const fs::path& dest) {
  const std::string prefix = dest.native() + "/";
  runtimes::ArchiveReader in(archive_read_new());
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_memory(in.get(), package.data(), package.size()) != ARCHIVE_OK)
    return refuse(runtimes::archive_text(in.get()));
  runtimes::ArchiveWriter out(archive_write_disk_new());
  // Names are checked (check_entry) and rewritten under `dest` below, so they are absolute when
  // written; libarchive adds its own refusal of ".." and of writing through symbolic links.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  struct archive_entry* entry = nullptr;
  for (;;) {
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return refuse(runtimes::archive_text(in.get()));
    const char* name = archive_entry_pathname(entry);
    const auto kind = runtimes::entry_kind(entry);
    const char* target = kind == runtimes::EntryKind::hardlink  ? archive_entry_hardlink(entry)
                         : kind == runtimes::EntryKind::symlink ? archive_entry_symlink(entry)
                                                                : "";
    auto rel = runtimes::check_entry(name ? name : "", kind, target ? target : "");
    if (!rel) return refuse(rel.error());
    if (archive_entry_mode(entry) & (S_ISUID | S_ISGID))
      return refuse("set-id bits on " + std::string(name ? name : ""));
    if (rel->empty()) continue;
    archive_entry_set_pathname(entry, (prefix + *rel).c_str());
    if (kind == runtimes::EntryKind::hardlink) {
      auto to = runtimes::check_entry(target, runtimes::EntryKind::file, "");
      archive_entry_set_hardlink(entry, (prefix + *to).c_str());
    }
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) return refuse(runtimes::archive_text(out.get()));
    if (kind == runtimes::EntryKind::file && archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      while ((r = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK)
        if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_OK)
          return refuse(runtimes::archive_text(out.get()));
      if (r != ARCHIVE_EOF) return refuse(runtimes::archive_text(in.get()));
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return refuse(runtimes::archive_text(out.get()));
  }
  if (archive_write_close(out.get()) != ARCHIVE_OK) return refuse(runtimes::archive_text(out.get()));
  return {};
}

bool regular_file(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Exchanges the two folders at once; where the file system cannot, moves the old one aside and
// the new one in, and moves the old one back when the second step fails.
Result<void> swap_folders(const fs::path& staging, const fs::path& folder) {
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) == 0) return {};
  const int err = errno;
  if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return refuse("swap: " + std::string(std::strerror(err)));
  fs::path aside = staging;
  aside += ".old";
  if (::rename(folder.c_str(), aside.c_str()) != 0) return refuse("swap: " + std::string(std::strerror(errno)));
  if (::rename(staging.c_str(), folder.c_str()) != 0) {
    const int e = errno;
    ::rename(aside.c_str(), folder.c_str());
    return refuse("swap: " + std::string(std::strerror(e)));
  }
  // The old folder now stands where the staging folder was, as after an exchange.
  if (::rename(aside.c_str(), staging.c_str()) != 0) {
    std::error_code ec;
    fs::remove_all(aside, ec);
  }
  return {};
}

}  // namespace

fs::path running_install_folder() {
  // Read once: after an install the running program's file lies in the removed old folder, and
  // the restart must still find the install folder.
  static const fs::path folder = [] {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
  }();
  return folder;
}

Result<void> install_update_package(std::span<const unsigned char> package, const fs::path& folder_in) {
  std::error_code ec;
  const fs::path folder = fs::canonical(folder_in, ec);
  if (ec || folder.empty()) return refuse("no install folder: " + folder_in.string());
  if (!regular_file(folder / kInstallMarker))
    return refuse(folder.string() + " is not an install folder (no " + kInstallMarker + ")");

  std::string templ = (folder.parent_path() / ("." + folder.filename().string() + ".update-XXXXXX")).string();
  if (!::mkdtemp(templ.data())) return refuse("staging folder: " + std::string(std::strerror(errno)));
  const fs::path staging = templ;
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code e;
      fs::remove_all(path, e);
    }
  } cleanup{staging};  // after a swap it holds the old folder

  ::chmod(staging.c_str(), 0755);
  if (auto done = unpack(package, staging); !done) return done;
  if (!regular_file(staging / kProgramName))
    return refuse(std::string("the package has no ") + kProgramName + " at its root");
  if (!regular_file(staging / kInstallMarker))
    return refuse(std::string("the package has no ") + kInstallMarker + " at its root");
  return swap_folders(staging, folder);
}

}  // namespace vornix::update
