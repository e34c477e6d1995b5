/*
 * Wraps libgit2 calls so that the git jobs share one way to open repositories, read errors,
 * resolve references and list status. Handles are given to their owning pointer before the result
 * code is returned, so failures need no separate clean-up. The lock clean-up works on the file
 * system alone and judges age by the given clock.
 */
#include "gitsync/git_util.hpp"

#include <sys/stat.h>

#include <mutex>

namespace vornix::gitsync {

void ensure_libgit2() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

std::string git_message(int code) {
  const git_error* e = git_error_last();
  // Copied into a string before the clear below, which may invalidate libgit2's buffer. Without a
  // recorded error, code -3 reads "libgit2 error -3".
  std::string text = e && e->message ? std::string(e->message) : "libgit2 error " + std::to_string(code);
  git_error_clear();
  return text;
}

std::string git_failure(std::string_view step, int code) { return std::string(step) + ": " + git_message(code); }

std::string oid_hex(const git_oid& id) {
  char buf[GIT_OID_HEXSZ + 1];
  git_oid_tostr(buf, sizeof buf, &id);
  return buf;
}

int open_repo_exact(Repo& out, const std::string& dir) {
  ensure_libgit2();
  git_repository* repo = nullptr;
  int rc = git_repository_open_ext(&repo, dir.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  // Also runs on failure, leaving `out` empty and dropping any handle it held before.
  out.reset(repo);
  return rc;
}

std::optional<git_oid> resolve_ref(git_repository* repo, std::string_view name) {
  git_oid id;
  // Any failure answers none, so callers can't tell a missing reference from an unreadable one.
  if (git_reference_name_to_id(&id, repo, std::string(name).c_str()) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  return id;
}

std::optional<std::filesystem::path> workdir_of(git_repository* repo) {
  const char* w = git_repository_workdir(repo);
  if (!w) return std::nullopt;
  std::string s = w;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return std::filesystem::path(s);
}

std::filesystem::path gitdir_of(git_repository* repo) {
  std::string s = git_repository_path(repo);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::uint64_t clock_millis(const Clock& clock) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
  // Without the clamp, -1 ms would become a huge unsigned number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

namespace {

void clear_one(const std::filesystem::path& lock, const Clock& clock,
               const std::function<void(std::string_view)>& log) {
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link is left alone, as are folders and missing
  // names.
  if (::lstat(lock.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  auto mtime = std::chrono::system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                     std::chrono::nanoseconds(st.st_mtim.tv_nsec));
  auto age = clock.now() - std::chrono::time_point_cast<std::chrono::system_clock::duration>(mtime);
  // Exactly 60 s still counts as young, and a modification time in the future gives a negative
  // age; both stay. A lock 61 s old goes.
  if (age <= std::chrono::seconds(60)) return;
  std::error_code ec;
  // remove answers true only if it deleted something, so a lock that vanished meanwhile isn't
  // logged.
  if (std::filesystem::remove(lock, ec) && log) log("git: removed stale lock " + lock.string());
}

}  // namespace

void clear_stale_locks(const std::filesystem::path& gitdir, const Clock& clock,
                       const std::function<void(std::string_view)>& log) {
  for (const char* name : {"index.lock", "HEAD.lock", "packed-refs.lock", "config.lock"})
    clear_one(gitdir / name, clock, log);
  std::error_code ec;
  auto refs = gitdir / "refs";
  if (!std::filesystem::is_directory(refs, ec)) return;
  std::filesystem::recursive_directory_iterator it(refs, std::filesystem::directory_options::skip_permission_denied,
                                                   ec);
  // The walk ends quietly at the first error, without throwing. Folders named "*.lock" are handed
  // on too, but clear_one ignores them.
  for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->path().extension() == ".lock") clear_one(it->path(), clock, log);
}

int status_list(StatusList& out, git_repository* repo) {
  git_status_options opts;
  git_status_options_init(&opts, GIT_STATUS_OPTIONS_VERSION);
  opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  // Recursing lists "new/a.txt" and "new/b.txt" separately instead of a single "new/" entry.
  opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
               GIT_STATUS_OPT_EXCLUDE_SUBMODULES;
  git_status_list* list = nullptr;
  int rc = git_status_list_new(&list, repo, &opts);
  out.reset(list);
  return rc;
}

}  // namespace vornix::gitsync
