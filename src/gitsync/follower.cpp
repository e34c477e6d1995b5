/*
 * Keeps a folder equal to the team's main branch, saving local content before replacing it.
 * follower_sync_job drives the rest in a fixed order: clear stale locks, handle a changed team
 * address, make sure the repository exists, record the role, fetch, then reset if the local tip
 * differs. The steps share state through the repository itself: the origin URL reveals a team
 * move, and the main references tell whether a reset is due. Backups are written before the steps
 * that remove content, and a failed backup stops the job.
 */
#include "gitsync/follower.hpp"

#include <fstream>

#include "base/utf8.hpp"
#include "gitsync/backup.hpp"
#include "gitsync/push.hpp"
#include "gitsync/staging.hpp"
#include "gitsync/team_repo.hpp"
#include "workspace/starter.hpp"

namespace vornix::gitsync {

// Answers false, changing nothing, when there is no repository or origin to move from, when the
// stored URL isn't valid UTF-8, or when it already equals `remote_url`. Otherwise it saves the
// content as a backup, empties the work tree and index, drops the old references and stores the
// new URL last.
Result<bool> retarget_team_repo(const std::string& dir, const std::string& remote_url, const Clock& clock,
                                std::vector<std::string>* kept) {
  // An unusable team address is no team move: nothing may be emptied for it.
  if (remote_url.empty()) return fail(std::string(kNoTeamAddress));
  Repo repo;
  if (open_repo_exact(repo, dir) != 0) {
    git_error_clear();
    return false;
  }
  git_repository* r = repo.get();
  {
    git_remote* raw = nullptr;
    if (git_remote_lookup(&raw, r, "origin") != 0) {
      git_error_clear();
      return false;
    }
    Remote remote(raw);
    const char* url = git_remote_url(raw);
    // An origin without a URL reads as "", which differs from the non-empty `remote_url` and so
    // counts as a move.
    std::string_view old = url ? url : "";
    if (!utf8::is_valid(old) || old == remote_url) return false;
  }
  auto staged = stage_tree(r, "retarget", clock);
  if (!staged) return fail(staged.error());
  git_tree* t = staged->tree.get();
  int rc = 0;
  // An empty tree has nothing to save, so no backup reference is made for it.
  if (git_tree_entrycount(t) > 0) {
    auto sig = vornix_signature(CommitAuthor{});
    if (!sig) return fail(sig.error());
    git_oid id;
    // No reference is updated and no parent is given, so this is a root commit that nothing points
    // to until write_backup_ref names it. That must succeed before the checkout below removes the
    // files.
    rc = git_commit_create(&id, r, nullptr, sig->get(), sig->get(), nullptr, std::string(kTeamMoveMessage).c_str(), t,
                           0, nullptr);
    if (rc != 0) return fail(git_failure("retarget", rc));
    if (auto w = write_backup_ref(r, id, clock); !w) return fail(w.error());
  }
  {
    git_treebuilder* tb = nullptr;
    // A builder without a source tree writes the empty tree; checking that out by force removes
    // the tracked files.
    rc = git_treebuilder_new(&tb, r, nullptr);
    TreeBuilder builder(tb);
    git_oid empty_id;
    if (rc == 0) rc = git_treebuilder_write(&empty_id, tb);
    if (rc != 0) return fail(git_failure("retarget", rc));
    git_tree* et = nullptr;
    rc = git_tree_lookup(&et, r, &empty_id);
    Tree empty(et);
    std::vector<std::string> aside;
    if (rc == 0) rc = force_checkout(r, et, clock, aside);
    // Copied before `rc` is checked, so files already set aside are reported to the caller even if
    // the checkout fails.
    if (kept) kept->insert(kept->end(), aside.begin(), aside.end());
    if (rc != 0) return fail(git_failure("retarget", rc));
  }
  {
    git_index* raw = nullptr;
    rc = git_repository_index(&raw, r);
    Index idx(raw);
    // Clearing changes only the index in memory; the write stores it, so the old team's entries no
    // longer count as tracked.
    if (rc == 0) rc = git_index_clear(raw);
    if (rc == 0) rc = git_index_write(raw);
    if (rc != 0) return fail(git_failure("retarget", rc));
  }
  // Both references point into the old team's history. A leftover main would be reported as the
  // head of a new team repository that has no commits yet. A reference that is already absent is
  // skipped.
  for (auto name : {kMainRef, kOriginMainRef}) {
    git_reference* ref = nullptr;
    if (git_reference_lookup(&ref, r, std::string(name).c_str()) != 0) {
      git_error_clear();
      continue;
    }
    Reference owned(ref);
    rc = git_reference_delete(ref);
    if (rc != 0) return fail(git_failure("retarget", rc));
  }
  // Main was just deleted, so HEAD now names an unborn branch that the first commit or reset
  // creates.
  rc = git_repository_set_head(r, std::string(kMainRef).c_str());
  if (rc != 0) return fail(git_failure("retarget", rc));
  std::error_code ec;
  std::filesystem::remove(gitdir_of(r) / "vornix-role", ec);
  // Stored last on purpose: the URL is what marks the move as done. If an earlier step fails, the
  // old URL remains, and the next call sees the difference and goes through the move again.
  rc = git_remote_set_url(r, "origin", remote_url.c_str());
  if (rc != 0) return fail(git_failure("remote", rc));
  return true;
}

// None covers both a missing file and one that isn't UTF-8; an empty file answers an empty string.
std::optional<std::string> read_role_file(git_repository* repo) {
  std::ifstream in(gitdir_of(repo) / "vornix-role", std::ios::binary);
  if (!in) return std::nullopt;
  std::string s((std::istreambuf_iterator<char>(in)), {});
  if (!utf8::is_valid(s)) return std::nullopt;
  return std::string(utf8::trim(s));
}

void write_role_file(git_repository* repo, std::string_view role) {
  // The comparison uses the trimmed content, so a file holding the role plus a final newline isn't
  // rewritten. A missing file compares unequal and is created.
  if (read_role_file(repo) == role) return;
  std::ofstream out(gitdir_of(repo) / "vornix-role", std::ios::binary | std::ios::trunc);
  out.write(role.data(), static_cast<std::streamsize>(role.size()));
}

Result<std::optional<git_oid>> fetch_main(git_repository* repo, const std::vector<std::string>& extra_headers) {
  git_remote* raw = nullptr;
  int rc = git_remote_lookup(&raw, repo, "origin");
  Remote remote(raw);
  if (rc != 0) return fail(git_failure("remote", rc));
  git_fetch_options opts;
  git_fetch_options_init(&opts, GIT_FETCH_OPTIONS_VERSION);
  // If the team's main has disappeared, pruning drops the local copy of it, so the final
  // resolve_ref answers none and not an outdated commit.
  opts.prune = GIT_FETCH_PRUNE;
  opts.download_tags = GIT_REMOTE_DOWNLOAD_TAGS_NONE;
  opts.update_fetchhead = 1;
  // The cookie must never reach another origin: no redirect is followed, not even the first.
  opts.follow_redirects = GIT_REMOTE_REDIRECT_NONE;
  std::vector<char*> ptrs;
  // These pointers borrow from `extra_headers`, which must outlive the fetch; the const_cast only
  // satisfies the type of git_strarray.
  for (const auto& h : extra_headers) ptrs.push_back(const_cast<char*>(h.c_str()));
  opts.custom_headers = git_strarray{ptrs.data(), ptrs.size()};
  // The leading "+" lets the reference move even when the team's branch was rewritten and the
  // update is no fast-forward.
  std::string spec = "+" + std::string(kMainRef) + ":" + std::string(kOriginMainRef);
  char* specs[] = {spec.data()};
  git_strarray refspecs{specs, 1};
  rc = git_remote_fetch(raw, &refspecs, &opts, nullptr);
  if (rc != 0) return fail(git_failure("fetch", rc));
  return resolve_ref(repo, kOriginMainRef);
}

Result<std::optional<git_oid>> reset_to_remote(git_repository* repo, const git_oid& team, const Clock& clock,
                                               std::vector<std::string>& kept) {
  git_commit* c = nullptr;
  // Looked up before anything is touched, so an unknown id fails with the folder intact.
  int rc = git_commit_lookup(&c, repo, &team);
  Commit commit(c);
  if (rc != 0) return fail(git_failure("reset", rc));
  auto backup = backup_worktree(repo, team, std::string(kSyncBackupMessage), clock);
  if (!backup) return fail(backup.error());
  // The backup has to exist by now, because this deletes untracked files.
  if (auto d = discard_changes(repo); !d) return fail(d.error());
  git_tree* t = nullptr;
  rc = git_commit_tree(&t, c);
  Tree tree(t);
  // Runs ahead of the hard reset because only force_checkout sets oversized tracked files aside;
  // git_reset alone would overwrite them. The reset then moves the current branch and the index to
  // the commit.
  if (rc == 0) rc = force_checkout(repo, t, clock, kept);
  if (rc != 0) return fail(git_failure("reset", rc));
  rc = git_reset(repo, reinterpret_cast<git_object*>(c), GIT_RESET_HARD, nullptr);
  if (rc != 0) return fail(git_failure("reset", rc));
  return *backup;
}

Result<void> write_starter(const std::string& dir, const std::string& title) {
  auto w = workspace::write_project_templates(dir, title);
  if (!w) return fail("starter: " + w.error());
  return {};
}

Result<SaveOutcome> follower_sync_job(const FollowerSyncInput& input, const Clock& clock) {
  const GitJobInput& job = input.job;
  if (job.remote_url.empty()) return fail(std::string(kNoTeamAddress));
  clear_stale_locks(std::filesystem::path(job.dir) / ".git", clock, job.log);
  SaveOutcome out;
  out.fingerprint = kNoFingerprint;
  // Has to see the origin URL from the previous sync, since a difference from the job's address is
  // how a move is recognised.
  auto moved = retarget_team_repo(job.dir, job.remote_url, clock, &out.oversized);
  if (!moved) return fail(moved.error());
  auto repo = ensure_team_repo(job.dir, job.remote_url);
  if (!repo) return fail(repo.error());
  git_repository* r = repo->get();
  write_role_file(r, "follower");
  auto team = fetch_main(r, job.extra_headers);
  if (!team) return fail(team.error());
  if (*team) {
    auto local = resolve_ref(r, kMainRef);
    // When the local tip already equals the team's, no reset or backup is made. A missing local
    // main counts as different.
    if (!local || !git_oid_equal(&*local, &**team)) {
      auto backup = reset_to_remote(r, **team, clock, out.oversized);
      if (!backup) return fail(backup.error());
      if (*backup) out.backup = oid_hex(**backup);
    }
  } else if (*moved) {
    // Only for a folder just emptied by a move to a team without a main branch; without a move,
    // the folder's files are left alone.
    if (auto w = write_starter(job.dir, input.title); !w) return fail(w.error());
  }
  // The head stays unset while main has no commit, as after a move to an empty team repository.
  if (auto head = resolve_ref(r, kMainRef)) out.head = oid_hex(*head);
  return out;
}

}  // namespace vornix::gitsync
