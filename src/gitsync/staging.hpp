#pragma once
// Staging the whole work tree (size limit, ignore rules, nested repositories moved aside) and
// committing it on "refs/heads/main".
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "gitsync/git_util.hpp"

namespace vornix::gitsync {

// The per-path answer for libgit2's add-all and update-all: 0 stage it, 1 leave it as the index
// has it (a regular file over kMaxSharedFileSize).
int index_match_filter(const std::filesystem::path& workdir, std::string_view path);

// Stages additions, changes and deletions of everything not ignored and writes the index. A
// nested repository's ".git" is first moved to "vornix-nested/{flat path}-{ms}" in the
// repository folder so its files are shared as plain files.
Result<Index> stage_all(git_repository* repo, const Clock& clock = system_clock());

// The whole work tree staged (stage_all) and written as a tree object; errors name `step`.
struct StagedTree {
  Index index;
  Tree tree;
};
Result<StagedTree> stage_tree(git_repository* repo, std::string_view step, const Clock& clock = system_clock());

// The name a nested ".git" is stored under, before its stamp: its parent's path relative to the
// work tree with every "/" and "\" made "_".
std::string nested_store_name(std::string_view relative_parent);

// The signature of the program's commits: the author's trimmed name and e-mail, or the defaults.
Result<Signature> vornix_signature(const CommitAuthor& author);

// Stages and commits on HEAD when the staged tree differs from the tip of "refs/heads/main".
// None: nothing changed since the tip.
Result<std::optional<git_oid>> commit_all(git_repository* repo, const CommitAuthor& author, const std::string& message,
                                          const Clock& clock = system_clock());

}  // namespace vornix::gitsync
