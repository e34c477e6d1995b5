/*
 * Commits the work tree's pending changes and sends main to the team's remote. commit_and_push
 * hashes the status entries into a fingerprint, commits by mode, then calls push_main when main
 * and the tracking ref differ. push_main moves that tracking ref after a successful push, which
 * lets the next run skip pushing. The repository must first have been through ensure_team_repo,
 * directly or by open_job_repo, since push_main looks up the remote "origin" set there.
 */
#include "gitsync/push.hpp"

#include <sys/stat.h>

#include <cstring>

#include "base/siphash.hpp"
#include "base/utf8.hpp"
#include "gitsync/staging.hpp"
#include "gitsync/team_repo.hpp"

namespace vornix::gitsync {
namespace {

// Appends eight bytes, lowest first, whatever the machine's byte order: 258 becomes 02 01 and six
// zero bytes.
void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Borrows the strings' buffers without copying them, so the header vector must outlive this
// object, and this object the push that uses its array.
struct HeaderArray {
  explicit HeaderArray(const std::vector<std::string>& headers) {
    for (const auto& h : headers) ptrs.push_back(const_cast<char*>(h.c_str()));
    array.strings = ptrs.data();
    array.count = ptrs.size();
  }
  std::vector<char*> ptrs;
  git_strarray array{};
};

// git_remote_push can return 0 although the server refused the ref; the reason arrives here. A
// null status means accepted and leaves the payload empty.
int on_push_update(const char* refname, const char* status, void* data) {
  if (status) *static_cast<std::optional<std::string>*>(data) = status;
  return 0;
}

}  // namespace

Result<Repo> open_job_repo(const GitJobInput& job, const Clock& clock) {
  if (job.remote_url.empty()) return fail(std::string(kNoTeamAddress));
  clear_stale_locks(std::filesystem::path(job.dir) / ".git", clock, job.log);
  return ensure_team_repo(job.dir, job.remote_url);
}

Result<void> push_main(git_repository* repo, const std::vector<std::string>& extra_headers) {
  git_remote* raw = nullptr;
  int rc = git_remote_lookup(&raw, repo, "origin");
  Remote remote(raw);
  if (rc != 0) return fail(git_failure("remote", rc));
  std::optional<std::string> refused;
  git_push_options opts;
  git_push_options_init(&opts, GIT_PUSH_OPTIONS_VERSION);
  opts.callbacks.push_update_reference = on_push_update;
  opts.callbacks.payload = &refused;
  // The cookie must never reach another origin: no redirect is followed, not even the first.
  opts.follow_redirects = GIT_REMOTE_REDIRECT_NONE;
  HeaderArray headers(extra_headers);
  opts.custom_headers = headers.array;
  // Without a leading + the push is not forced, so a remote main with commits the local one lacks
  // makes it fail.
  std::string spec = std::string(kMainRef) + ":" + std::string(kMainRef);
  char* specs[] = {spec.data()};
  git_strarray refspecs{specs, 1};
  rc = git_remote_push(raw, &refspecs, &opts);
  if (rc != 0) return fail(git_failure("push", rc));
  if (refused) return fail("push: refused (" + *refused + ")");
  auto tip = resolve_ref(repo, kMainRef);
  if (!tip) return {};
  git_reference* ref = nullptr;
  rc = git_reference_create(&ref, repo, std::string(kOriginMainRef).c_str(), &*tip, 1, "push");
  Reference owned(ref);
  if (rc != 0) return fail(git_failure("push", rc));
  return {};
}

Result<SaveOutcome> commit_and_push(git_repository* repo, const std::vector<std::string>& extra_headers,
                                    const CommitAuthor& author, const std::string& message, CommitMode mode,
                                    std::uint64_t expected, const Clock& clock) {
  auto workdir = workdir_of(repo);
  if (!workdir) return fail("no working tree");
  SaveOutcome out;
  std::size_t entries = 0;
  bool pending = false;
  std::string digest_input;
  {
    StatusList list;
    int rc = status_list(list, repo);
    if (rc != 0) return fail(git_failure("status", rc));
    entries = git_status_list_entrycount(list.get());
    for (std::size_t i = 0; i < entries; ++i) {
      const git_status_entry* e = git_status_byindex(list.get(), i);
      if (!e || e->status == GIT_STATUS_CURRENT || (e->status & GIT_STATUS_IGNORED)) continue;
      const git_diff_delta* d = e->index_to_workdir ? e->index_to_workdir : e->head_to_index;
      const char* p = d ? (d->new_file.path ? d->new_file.path : d->old_file.path) : nullptr;
      if (!p || !utf8::is_valid(p)) continue;
      std::string path = p;
      struct stat st {};
      bool have = ::lstat((*workdir / path).c_str(), &st) == 0;
      if (have && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kMaxSharedFileSize) {
        out.oversized.push_back(path);
        continue;
      }
      pending = true;
      // The length in front marks where each path ends, so different lists of files cannot run
      // together into the same bytes. Size and modification time follow below: an edit that keeps
      // the size still shows through its time.
      put_u64(digest_input, path.size());
      digest_input += path;
      put_u64(digest_input, static_cast<std::uint32_t>(e->status));
      digest_input.push_back(have ? 1 : 0);
      if (have) {
        put_u64(digest_input, static_cast<std::uint64_t>(st.st_size));
        put_u64(digest_input, static_cast<std::uint64_t>(st.st_mtim.tv_sec));
        put_u64(digest_input, static_cast<std::uint64_t>(st.st_mtim.tv_nsec));
      }
    }
  }
  if (!pending) {
    // With nothing to commit the answer is the raw entry count, not a hash: two oversized files
    // and no other entry give 2.
    out.fingerprint = entries;
  } else {
    out.fingerprint = siphash13(digest_input);
    bool commit = mode == CommitMode::always || (mode == CommitMode::if_unchanged && out.fingerprint == expected);
    if (commit) {
      // commit_all answers none when the staged tree equals the tip's, so committed can stay unset
      // even here.
      auto made = commit_all(repo, author, message, clock);
      if (!made) return fail(made.error());
      if (*made) out.committed = oid_hex(**made);
    } else {
      out.held_back = true;
    }
  }
  auto head = resolve_ref(repo, kMainRef);
  if (!head) return out;
  out.head = oid_hex(*head);
  auto tracking = resolve_ref(repo, kOriginMainRef);
  // Checked even when nothing was committed or the changes were held back, so commits left by an
  // earlier failed push still go out.
  if (!tracking || !git_oid_equal(&*tracking, &*head)) {
    if (auto pushed = push_main(repo, extra_headers); !pushed) return fail(pushed.error());
  }
  return out;
}

Result<SaveOutcome> finish_order_job(const FinishOrderInput& input, const Clock& clock) {
  auto repo = open_job_repo(input.job, clock);
  if (!repo) return fail(repo.error());
  return commit_and_push(repo->get(), input.job.extra_headers, input.job.author, input.message, CommitMode::always, 0,
                         clock);
}

}  // namespace vornix::gitsync
