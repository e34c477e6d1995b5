#pragma once
// Small helpers over libgit2 shared by the git jobs: owning handles, error texts, ids and the
// clean-up of lock files that a killed job left behind.
#include <git2.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "gitsync/records.hpp"

namespace vornix::gitsync {

// Initialises libgit2 once per process (any thread).
void ensure_libgit2();

template <class T, void (*Free)(T*)>
struct GitFree {
  void operator()(T* p) const {
    if (p) Free(p);
  }
};
template <class T, void (*Free)(T*)>
using GitPtr = std::unique_ptr<T, GitFree<T, Free>>;

using Repo = GitPtr<git_repository, git_repository_free>;
using Index = GitPtr<git_index, git_index_free>;
using Commit = GitPtr<git_commit, git_commit_free>;
using Tree = GitPtr<git_tree, git_tree_free>;
using TreeEntry = GitPtr<git_tree_entry, git_tree_entry_free>;
using Remote = GitPtr<git_remote, git_remote_free>;
using Reference = GitPtr<git_reference, git_reference_free>;
using RefIterator = GitPtr<git_reference_iterator, git_reference_iterator_free>;
using StatusList = GitPtr<git_status_list, git_status_list_free>;
using Signature = GitPtr<git_signature, git_signature_free>;
using Diff = GitPtr<git_diff, git_diff_free>;
using Blob = GitPtr<git_blob, git_blob_free>;
using TreeBuilder = GitPtr<git_treebuilder, git_treebuilder_free>;
using Object = GitPtr<git_object, git_object_free>;

// The message of libgit2's last error for a call that answered `code` (the last error may be
// unset in this libgit2; then "libgit2 error {code}"). Clears the error.
std::string git_message(int code);
// "{step}: {message}" for a failed call.
std::string git_failure(std::string_view step, int code);

inline constexpr std::string_view kNulText = "data contained a nul byte that could not be represented as a string";

std::string oid_hex(const git_oid& id);
// Opens the repository at exactly `dir` (no search upwards).
int open_repo_exact(Repo& out, const std::string& dir);
// The commit id a reference resolves to, or none.
std::optional<git_oid> resolve_ref(git_repository* repo, std::string_view name);

// The work tree path without its final slash, or none for a bare repository.
std::optional<std::filesystem::path> workdir_of(git_repository* repo);
// The repository folder (".git").
std::filesystem::path gitdir_of(git_repository* repo);

// Milliseconds since 1970 by the clock, 0 before it.
std::uint64_t clock_millis(const Clock& clock);

// Removes lock files ("index.lock", "HEAD.lock", "packed-refs.lock", "config.lock" and any
// reference's ".lock") older than 60 s from the repository folder and reports each through `log`.
// Younger locks stay: the job that meets one fails as libgit2 says.
void clear_stale_locks(const std::filesystem::path& gitdir, const Clock& clock,
                       const std::function<void(std::string_view)>& log);

// Status of the whole work tree with the flags every job uses: untracked files one by one,
// submodules left out, ignored files not listed.
int status_list(StatusList& out, git_repository* repo);

}  // namespace vornix::gitsync
