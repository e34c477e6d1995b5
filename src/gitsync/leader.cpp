/*
 * Saves the leader's folder to the team repository and undoes a single commit. A plain save goes
 * straight to commit_and_push; one that syncs first records the leader role, fetches the team's
 * main and resets to it, unless a folder already in that role has the team's commits in its own
 * branch. The undo computes the inverse tree in memory, backs up the work tree, checks the tree
 * out, commits and pushes.
 */
#include "gitsync/leader.hpp"

#include "gitsync/backup.hpp"
#include "gitsync/follower.hpp"
#include "gitsync/push.hpp"
#include "gitsync/staging.hpp"
#include "gitsync/team_repo.hpp"

namespace vornix::gitsync {

std::optional<git_oid> local_main_id(git_repository* repo) { return resolve_ref(repo, kMainRef); }

// Equal ids are tested first because git_graph_descendant_of does not count a commit as its own
// descendant.
bool descends_or_equal(const git_oid& team, git_repository* repo, const git_oid& local) {
  if (git_oid_equal(&team, &local)) return true;
  int d = git_graph_descendant_of(repo, &local, &team);
  git_error_clear();
  return d == 1;
}

Result<SaveOutcome> leader_save_job(const LeaderSaveInput& input, const Clock& clock) {
  const GitJobInput& job = input.job;
  if (!input.sync_first) {
    auto repo = open_job_repo(job, clock);
    if (!repo) return fail(repo.error());
    return commit_and_push(repo->get(), job.extra_headers, job.author, "Save changes", input.mode,
                           input.expected_fingerprint, clock);
  }
  if (job.remote_url.empty()) return fail(std::string(kNoTeamAddress));
  clear_stale_locks(std::filesystem::path(job.dir) / ".git", clock, job.log);
  std::vector<std::string> kept;
  auto moved = retarget_team_repo(job.dir, job.remote_url, clock, &kept);
  if (!moved) return fail(moved.error());
  auto repo = ensure_team_repo(job.dir, job.remote_url);
  if (!repo) return fail(repo.error());
  git_repository* r = repo->get();
  // Read before the write on the next line, or the test further down would see the role just
  // written and a folder new to it could skip the reset.
  bool was_leader = read_role_file(r) == "leader";
  write_role_file(r, "leader");
  auto team = fetch_main(r, job.extra_headers);
  if (!team) return fail(team.error());
  std::optional<git_oid> backup;
  std::string message = "Save changes";
  if (*team) {
    auto local = local_main_id(r);
    // With the team at A and a local history A, B, the branch is kept and B goes out with the new
    // commit; with the team at C, which the local branch lacks, the folder is reset to C first.
    if (!(was_leader && local && descends_or_equal(**team, r, *local))) {
      auto b = reset_to_remote(r, **team, clock, kept);
      if (!b) return fail(b.error());
      backup = *b;
    }
  } else {
    if (*moved)
      if (auto w = write_starter(job.dir, input.title); !w) return fail(w.error());
    message = "Initial commit";
  }
  auto saved = commit_and_push(r, job.extra_headers, job.author, message, CommitMode::always, 0, clock);
  if (!saved) return fail(saved.error());
  if (backup) saved->backup = oid_hex(*backup);
  saved->oversized.insert(saved->oversized.end(), kept.begin(), kept.end());
  return saved;
}

Result<SaveOutcome> revert_order_job(const RevertInput& input, const Clock& clock) {
  const GitJobInput& job = input.job;
  auto repo = open_job_repo(job, clock);
  if (!repo) return fail(repo.error());
  git_repository* r = repo->get();
  git_oid target_id;
  // A short id parses, padded with zeros: "abc1234" becomes those 7 digits and 33 zeros. The
  // lookup below is exact and would not find the commit meant, so callers need the full 40 digits.
  if (input.commit_sha.empty() || git_oid_fromstrn(&target_id, input.commit_sha.data(), input.commit_sha.size()) != 0) {
    git_error_clear();
    return fail("revert: bad commit id " + input.commit_sha);
  }
  git_commit* tc = nullptr;
  if (git_commit_lookup(&tc, r, &target_id) != 0) {
    git_error_clear();
    return fail("되돌리려는 커밋이 이 폴더의 기록에 없어요");
  }
  Commit target(tc);
  auto ours_id = local_main_id(r);
  Commit ours;
  if (ours_id) {
    git_commit* oc = nullptr;
    if (git_commit_lookup(&oc, r, &*ours_id) == 0) ours.reset(oc);
    git_error_clear();
  }
  if (!ours) return fail("revert: no commits yet");
  if (git_commit_parentcount(tc) != 1) return fail("revert: only a plain commit can be undone");
  git_index* ri = nullptr;
  int rc = git_revert_commit(&ri, r, tc, ours.get(), 0, nullptr);
  Index reverted(ri);
  if (rc != 0) return fail(git_failure("revert", rc));
  if (git_index_has_conflicts(ri)) return fail("되돌리려는 변경이 그 뒤의 변경과 겹쳐서 자동으로 되돌릴 수 없어요");
  git_oid tree_id;
  // The index from git_revert_commit exists only in memory and belongs to no repository, so the
  // tree is written into r explicitly.
  rc = git_index_write_tree_to(&tree_id, ri, r);
  if (rc != 0) return fail(git_failure("revert", rc));
  if (git_oid_equal(&tree_id, git_commit_tree_id(ours.get()))) return fail("되돌릴 것이 없어요 (이미 되돌려졌어요)");
  SaveOutcome out;
  out.fingerprint = kNoFingerprint;
  // The forced checkout below would drop uncommitted edits: keep them first.
  auto backup = backup_worktree(r, *ours_id, std::string(kRevertBackupMessage), clock);
  if (!backup) return fail(backup.error());
  if (*backup) out.backup = oid_hex(**backup);
  git_tree* t = nullptr;
  rc = git_tree_lookup(&t, r, &tree_id);
  Tree tree(t);
  if (rc == 0) rc = force_checkout(r, t, clock, out.oversized);
  if (rc != 0) return fail(git_failure("revert", rc));
  auto sig = vornix_signature(job.author);
  if (!sig) return fail(sig.error());
  const git_commit* parents[] = {ours.get()};
  git_oid made;
  // Passing "HEAD" moves main, which ensure_team_repo makes HEAD name, and libgit2 refuses if its
  // tip is no longer ours. The commit stays if the push fails; a later commit_and_push sees the
  // tracking ref differ and sends it.
  rc = git_commit_create(&made, r, "HEAD", sig->get(), sig->get(), nullptr, input.message.c_str(), t, 1, parents);
  if (rc != 0) return fail(git_failure("revert", rc));
  out.committed = oid_hex(made);
  if (auto p = push_main(r, job.extra_headers); !p) return fail(p.error());
  if (auto head = local_main_id(r)) out.head = oid_hex(*head);
  return out;
}

}  // namespace vornix::gitsync
