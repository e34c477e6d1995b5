/*
 * Saves a working tree as a backup commit and can then return it to the tip of the main ref.
 * backup_worktree decides whether there is anything to lose, commits it without moving a branch
 * and gives it a ref named by time. discard_job calls it first and goes no further if it fails.
 * Only then are untracked files removed and tracked ones overwritten; the reverse order would
 * destroy what the backup is to hold.
 */
#include "gitsync/backup.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "base/utf8.hpp"
#include "gitsync/staging.hpp"
#include "gitsync/team_repo.hpp"

namespace vornix::gitsync {
namespace {

// lstat looks at the entry itself, so a link to a large file is not over the limit. An entry that
// cannot be examined gives false.
bool regular_over_limit(const std::filesystem::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<std::uint64_t>(st.st_size) > kMaxSharedFileSize;
}

bool file_equals(const std::filesystem::path& p, std::string_view text) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) != text.size())
    return false;
  std::ifstream in(p, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), {});
  return s == text;
}

const char* entry_path(const git_status_entry* e) {
  const git_diff_delta* d = e->index_to_workdir ? e->index_to_workdir : e->head_to_index;
  if (!d) return nullptr;
  return d->new_file.path ? d->new_file.path : d->old_file.path;
}

bool worth_saving(git_repository* repo, const std::filesystem::path& workdir, git_status_list* list, git_tree* base) {
  std::size_t n = git_status_list_entrycount(list);
  for (std::size_t i = 0; i < n; ++i) {
    const git_status_entry* e = git_status_byindex(list, i);
    if (!e || e->status == GIT_STATUS_CURRENT) continue;
    // Statuses are bit sets, so this comparison lets only purely untracked files through to the
    // checks below; anything else, such as a tracked change, counts at once.
    if (e->status != GIT_STATUS_WT_NEW) return true;
    const char* p = entry_path(e);
    if (!p || !utf8::is_valid(p)) continue;
    auto full = workdir / p;
    if (regular_over_limit(full)) continue;
    if (std::string_view(p) == ".gitignore" && file_equals(full, ignore_block_text())) continue;
    git_tree_entry* te = nullptr;
    if (git_tree_entry_bypath(&te, base, p) == 0) {
      TreeEntry owned(te);
      git_oid id;
      // A file can be untracked in the index and yet be in base with the same content, and then
      // nothing would be lost. Only the id is computed; nothing is written to the object database.
      if (git_odb_hashfile(&id, full.c_str(), GIT_OBJECT_BLOB) == 0 && git_oid_equal(&id, git_tree_entry_id(te)))
        continue;
    }
    git_error_clear();
    return true;
  }
  return false;
}

std::optional<std::uint64_t> digits_value(std::string_view s) {
  // Nineteen digits are at most 9999999999999999999, which fits in 64 bits; twenty might not.
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

std::vector<std::string> backup_names(git_repository* repo, int& rc) {
  std::vector<std::string> names;
  git_reference_iterator* raw = nullptr;
  std::string glob = std::string(kBackupRefPrefix) + "*";
  rc = git_reference_iterator_glob_new(&raw, repo, glob.c_str());
  RefIterator it(raw);
  if (rc != 0) return names;
  git_reference* ref = nullptr;
  while (git_reference_next(&ref, raw) == 0) {
    Reference owned(ref);
    const char* name = git_reference_name(ref);
    if (name && utf8::is_valid(name)) names.emplace_back(name);
  }
  git_error_clear();
  return names;
}

}  // namespace

std::string backup_ref_name(std::uint64_t ms) {
  std::string digits = std::to_string(ms);
  // Padding makes text order agree with number order, which the pruning relies on: 999 becomes
  // 0000000000999.
  if (digits.size() < 13) digits.insert(0, 13 - digits.size(), '0');
  return std::string(kBackupRefPrefix) + digits;
}

Result<void> write_backup_ref(git_repository* repo, const git_oid& id, const Clock& clock) {
  int rc = 0;
  auto names = backup_names(repo, rc);
  git_error_clear();
  // A clock set back, or two backups in one millisecond, must not sort a new backup before the
  // newest one (it would be pruned first) nor replace it.
  std::uint64_t ms = clock_millis(clock);
  // With a newest ref of 1700000000500 and a clock at 1700000000200 the new one gets
  // 1700000000501. Names that do not end in a number are passed over here but still count for the
  // pruning.
  for (const auto& n : names)
    if (auto v = digits_value(std::string_view(n).substr(kBackupRefPrefix.size())); v && *v >= ms) ms = *v + 1;
  for (int attempt = 0;; ++attempt, ++ms) {
    git_reference* ref = nullptr;
    // Without force an existing ref is not replaced but reported as GIT_EEXISTS, and the next
    // millisecond is tried, up to 1001 names in all.
    rc = git_reference_create(&ref, repo, backup_ref_name(ms).c_str(), &id, 0, "vornix backup");
    Reference owned(ref);
    if (rc == 0) break;
    if (rc != GIT_EEXISTS || attempt >= 1000) return fail(git_failure("backup", rc));
    git_error_clear();
  }
  names = backup_names(repo, rc);
  if (rc != 0) return fail(git_failure("backup", rc));
  std::sort(names.begin(), names.end());
  if (names.size() > kMaxBackupRefs) {
    // Sorted names begin with the oldest, so the surplus is taken from the front. A ref that
    // cannot be deleted does not fail the backup, which is already written.
    for (std::size_t i = 0; i < names.size() - kMaxBackupRefs; ++i) {
      git_reference* ref = nullptr;
      if (git_reference_lookup(&ref, repo, names[i].c_str()) == 0) {
        Reference owned(ref);
        git_reference_delete(ref);
      }
      git_error_clear();
    }
  }
  return {};
}

// Gives the id of what was saved: a new commit for changed files, the tip itself when only its
// commits are not in base, or nothing when neither would be lost.
Result<std::optional<git_oid>> backup_worktree(git_repository* repo, const git_oid& base, const std::string& message,
                                               const Clock& clock) {
  Tree base_tree;
  {
    git_commit* c = nullptr;
    int rc = git_commit_lookup(&c, repo, &base);
    Commit commit(c);
    if (rc != 0) return fail(git_failure("backup", rc));
    git_tree* t = nullptr;
    rc = git_commit_tree(&t, c);
    base_tree.reset(t);
    if (rc != 0) return fail(git_failure("backup", rc));
  }
  auto workdir = workdir_of(repo);
  if (!workdir) return fail("no working tree");
  bool counts = false;
  {
    StatusList list;
    int rc = status_list(list, repo);
    if (rc != 0) return fail(git_failure("status", rc));
    counts = worth_saving(repo, *workdir, list.get(), base_tree.get());
  }
  auto tip = resolve_ref(repo, kMainRef);
  if (!counts) {
    if (!tip || git_oid_equal(&*tip, &base)) return std::optional<git_oid>();
    // Asks whether base already contains the tip. Only a clear yes skips the backup; an error,
    // being negative, leads to a ref on the tip.
    int d = git_graph_descendant_of(repo, &base, &*tip);
    git_error_clear();
    if (d == 1) return std::optional<git_oid>();
    if (auto w = write_backup_ref(repo, *tip, clock); !w) return fail(w.error());
    return std::optional<git_oid>(*tip);
  }
  auto staged = stage_tree(repo, "backup", clock);
  if (!staged) return fail(staged.error());
  Index& index = staged->index;
  const Tree& tree = staged->tree;
  int rc = 0;
  // The index goes back to the tip: the backup must not look staged.
  Commit tip_commit;
  if (tip) {
    git_commit* c = nullptr;
    if (git_commit_lookup(&c, repo, &*tip) == 0) tip_commit.reset(c);
    git_error_clear();
  }
  {
    Tree tip_tree;
    if (tip_commit) {
      git_tree* tt = nullptr;
      if (git_commit_tree(&tt, tip_commit.get()) == 0) tip_tree.reset(tt);
      git_error_clear();
    }
    // The tree to be committed was built before this, so resetting the index does not change it.
    // Without a tip there is no tree to return to and the index is emptied.
    rc = tip_tree ? git_index_read_tree(index.get(), tip_tree.get()) : git_index_clear(index.get());
    if (rc == 0) rc = git_index_write(index.get());
    if (rc != 0) return fail(git_failure("backup", rc));
  }
  auto sig = vornix_signature(CommitAuthor{});
  if (!sig) return fail(sig.error());
  const git_commit* parents[] = {tip_commit.get()};
  git_oid id;
  // No ref is passed, so no branch moves; write_backup_ref below is what makes the commit
  // reachable. Without a tip the parent count is 0 and the null in parents is not read.
  rc = git_commit_create(&id, repo, nullptr, sig->get(), sig->get(), nullptr, message.c_str(), tree.get(),
                         tip_commit ? 1 : 0, parents);
  if (rc != 0) return fail(git_failure("backup", rc));
  if (auto w = write_backup_ref(repo, id, clock); !w) return fail(w.error());
  return std::optional<git_oid>(id);
}

// Removes untracked regular files up to the size limit and the folders this leaves empty. Links,
// larger files and names that are not UTF-8 stay, and changes to tracked files are left to the
// checkout in discard_job.
Result<void> discard_changes(git_repository* repo) {
  auto workdir = workdir_of(repo);
  if (!workdir) return fail("no working tree");
  std::vector<std::filesystem::path> doomed;
  {
    StatusList list;
    int rc = status_list(list, repo);
    if (rc != 0) return fail(git_failure("status", rc));
    std::size_t n = git_status_list_entrycount(list.get());
    for (std::size_t i = 0; i < n; ++i) {
      const git_status_entry* e = git_status_byindex(list.get(), i);
      if (!e || e->status != GIT_STATUS_WT_NEW) continue;
      const char* p = entry_path(e);
      if (!p || !utf8::is_valid(p)) continue;
      auto full = *workdir / p;
      struct stat st {};
      if (::lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
          static_cast<std::uint64_t>(st.st_size) > kMaxSharedFileSize)
        continue;
      doomed.push_back(full);
    }
  }
  for (const auto& f : doomed) {
    if (::unlink(f.c_str()) != 0) return fail(std::string("discard: ") + std::strerror(errno));
    // Climbs until a folder is not empty, where rmdir fails. The length test also ends the climb
    // if the working tree is spelled with a final slash: /w is not equal to /w/ but is shorter.
    for (auto folder = f.parent_path(); folder != *workdir && folder.string().size() > workdir->string().size();
         folder = folder.parent_path())
      if (::rmdir(folder.c_str()) != 0) break;
  }
  return {};
}

std::vector<std::string> keep_oversized_aside(git_repository* repo, const Clock& clock) {
  std::vector<std::string> kept;
  auto workdir = workdir_of(repo);
  if (!workdir) return kept;
  StatusList list;
  if (status_list(list, repo) != 0) {
    git_error_clear();
    return kept;
  }
  std::string stamp = std::to_string(clock_millis(clock));
  std::size_t n = git_status_list_entrycount(list.get());
  for (std::size_t i = 0; i < n; ++i) {
    const git_status_entry* e = git_status_byindex(list.get(), i);
    // Only tracked files: an untracked one is never touched by a checkout or a discard.
    if (!e || !(e->status & (GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_TYPECHANGE))) continue;
    const char* p = entry_path(e);
    if (!p || !utf8::is_valid(p) || !regular_over_limit(*workdir / p)) continue;
    // The relative path is kept below the stamp: data/big.bin goes to
    // vornix-oversized/1700000000000/data/big.bin in the git directory, so equal names in two
    // folders do not collide.
    auto copy = gitdir_of(repo) / "vornix-oversized" / stamp / p;
    std::error_code ec;
    std::filesystem::create_directories(copy.parent_path(), ec);
    if (!ec) std::filesystem::copy_file(*workdir / p, copy, std::filesystem::copy_options::overwrite_existing, ec);
    if (!ec) kept.push_back(std::filesystem::relative(copy, *workdir, ec).generic_string());
  }
  return kept;
}

// The copies must be made before the checkout, which overwrites changed files. Their paths are
// added to kept, and git's return code is handed back.
int force_checkout(git_repository* repo, const git_tree* tree, const Clock& clock, std::vector<std::string>& kept) {
  auto aside = keep_oversized_aside(repo, clock);
  kept.insert(kept.end(), aside.begin(), aside.end());
  git_checkout_options opts;
  git_checkout_options_init(&opts, GIT_CHECKOUT_OPTIONS_VERSION);
  opts.checkout_strategy = GIT_CHECKOUT_FORCE;
  return git_checkout_tree(repo, reinterpret_cast<const git_object*>(tree), &opts);
}

Result<SaveOutcome> discard_job(const DiscardInput& input, const Clock& clock) {
  clear_stale_locks(std::filesystem::path(input.dir) / ".git", clock, input.log);
  Repo repo;
  int rc = open_repo_exact(repo, input.dir);
  if (rc != 0) return fail(git_failure("open", rc));
  SaveOutcome out;
  out.fingerprint = kNoFingerprint;
  auto tip = resolve_ref(repo.get(), kMainRef);
  // Without a main tip there is nothing to return to: the job succeeds with head not filled in and
  // the files left alone.
  if (!tip) return out;
  git_commit* c = nullptr;
  rc = git_commit_lookup(&c, repo.get(), &*tip);
  Commit commit(c);
  if (rc != 0) return out;
  auto backup = backup_worktree(repo.get(), *tip, input.message, clock);
  if (!backup) return fail(backup.error());
  if (auto d = discard_changes(repo.get()); !d) return fail(d.error());
  git_tree* t = nullptr;
  rc = git_commit_tree(&t, c);
  Tree tree(t);
  if (rc == 0) rc = force_checkout(repo.get(), t, clock, out.oversized);
  if (rc != 0) return fail(git_failure("discard", rc));
  // The checkout dealt with the files; the reset also sets the current branch and the index to the
  // tip.
  rc = git_reset(repo.get(), reinterpret_cast<git_object*>(c), GIT_RESET_HARD, nullptr);
  if (rc != 0) return fail(git_failure("discard", rc));
  out.head = oid_hex(*tip);
  if (*backup) out.backup = oid_hex(**backup);
  return out;
}

}  // namespace vornix::gitsync
