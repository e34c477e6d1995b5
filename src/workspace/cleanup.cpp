#include "workspace/cleanup.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/kept_entries.hpp"
#include "workspace/file_io.hpp"
#include "workspace/starter.hpp"

namespace vornix::workspace {
namespace fs = std::filesystem;

namespace {

// rename(2) silently replaces an existing file or empty folder at the target; the old-files
// folder may already hold entries of a first, interrupted clean-up, and those must never be lost.
Result<void> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  int err = errno;
  if (err != EINVAL && err != ENOSYS) return fail(std::strerror(err));
  // A file system without the flag: check first, then move.
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return fail(std::strerror(EEXIST));
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(std::strerror(errno));
  return {};
}

// Makes the old-files folder, or takes the one a clean-up earlier in the same minute made. An
// entry of that name that is not a real folder (a link leading elsewhere, a file) is refused:
// the student's files must not be moved through it.
Result<void> make_old_files_folder(const fs::path& dir, const fs::path& old_files) {
  if (auto made = create_folders(dir); !made) return made;
  if (::mkdir(old_files.c_str(), 0777) == 0) return {};
  int err = errno;
  struct stat st {};
  if (err == EEXIST && ::lstat(old_files.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return fail(std::strerror(err));
}

}  // namespace

std::string old_files_folder_name(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  auto secs = duration_cast<seconds>(now.time_since_epoch());
  if (secs.count() < 0) secs = seconds{0};
  sys_seconds korean{secs + hours{9}};
  auto day = floor<days>(korean);
  year_month_day ymd{day};
  hh_mm_ss hms{korean - day};
  char buf[40];
  std::snprintf(buf, sizeof buf, "old-files-%04d%02u%02u-%02ld%02ld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()));
  return buf;
}

Result<std::string> clean_workspace_folder(const fs::path& dir, std::string_view title, const Clock& clock) {
  const std::string name = old_files_folder_name(clock.now());
  const fs::path old_files = dir / name;
  if (auto made = make_old_files_folder(dir, old_files); !made) return fail(made.error());

  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string entry = it->path().filename().native();
    if (entry == name || is_kept_entry(entry)) continue;
    if (auto moved = rename_no_replace(it->path(), old_files / entry); !moved) return fail(moved.error());
  }
  if (ec) return fail(ec.message());

  ::unlink((dir / ".gitignore").c_str());  // a missing file is fine

  auto seeded = seed_starter_if_empty(dir, title);
  if (!seeded) return fail(seeded.error());
  if (!*seeded) return fail("the folder still has files of its own");
  return name;
}

}  // namespace vornix::workspace
