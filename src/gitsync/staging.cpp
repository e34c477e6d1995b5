/*
 * Turns the work tree into an index, a tree or a commit. stage_all does the shared part: it walks
 * the folders for nested .git entries, moves them into the repository folder, then has libgit2 add
 * and update what the size filter lets through. stage_tree stops at a tree object, while
 * commit_all goes on to a commit unless the tree equals that of main's tip. The moves act on the
 * real files and are not undone if a later step fails.
 */
#include "gitsync/staging.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/utf8.hpp"

namespace vornix::gitsync {
namespace {

// Folder patterns of the ignore block: dependency and build folders are never walked.
constexpr std::array<std::string_view, 10> kSkipNames = {".venv", "venv", "node_modules", "__pycache__", "dist",
                                                         "build", ".next", ".cache", ".data", ".vornix"};

// Compares whole names at any depth: "build" is skipped, "builds" is walked.
bool skip_name(std::string_view name) {
  for (auto s : kSkipNames)
    if (s == name) return true;
  return false;
}

// Depth first, in the reader's order, links not followed; the first unreadable entry ends the
// walk quietly. Returns false when the walk was ended that way.
bool collect_nested(const std::filesystem::path& folder, bool top, std::vector<std::filesystem::path>& found) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return false;
  bool ok = true;
  while (ok) {
    // readdir returns null both at the end and on an error; only errno, cleared before each call,
    // tells them apart.
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) ok = false;
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    auto path = folder / e->d_name;
    if (name == ".git") {
      // The top .git is the repository's own and must stay in place. A deeper one is taken, folder
      // or file, and not walked.
      if (!top) found.push_back(path);
      continue;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      ok = false;
      break;
    }
    if (!S_ISDIR(st.st_mode)) continue;
    if (skip_name(name)) continue;
    // A failure below ends this loop and those of the parents, but the paths collected so far stay
    // in found.
    ok = collect_nested(path, false, found);
  }
  ::closedir(d);
  return ok;
}

struct FilterPayload {
  std::filesystem::path workdir;
};

int match_cb(const char* path, const char*, void* payload) {
  return index_match_filter(static_cast<FilterPayload*>(payload)->workdir, path);
}

}  // namespace

int index_match_filter(const std::filesystem::path& workdir, std::string_view path) {
  auto full = workdir / std::filesystem::path(std::string(path));
  struct stat st {};
  // A path that cannot be read, such as a deleted file, is let through so that its removal can be
  // staged.
  if (::lstat(full.c_str(), &st) != 0) return 0;
  if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kMaxSharedFileSize) return 1;
  return 0;
}

std::string nested_store_name(std::string_view relative_parent) {
  std::string name = utf8::decode_lossy(relative_parent);
  for (char& c : name)
    if (c == '/' || c == '\\') c = '_';
  return name;
}

Result<Index> stage_all(git_repository* repo, const Clock& clock) {
  auto workdir = workdir_of(repo);
  if (!workdir) return fail("no working tree");

  std::vector<std::filesystem::path> nested;
  collect_nested(*workdir, true, nested);
  auto store = gitdir_of(repo) / "vornix-nested";
  for (const auto& git : nested) {
    std::error_code ec;
    auto rel = std::filesystem::relative(git.parent_path(), *workdir, ec);
    std::string name = ec ? std::string() : nested_store_name(rel.string());
    // For "libs/foo/.git" at 1700000000000 ms the target is "libs_foo-1700000000000" in the store.
    // The stamp keeps a later move from the same folder apart from the earlier one.
    auto target = store / (name + "-" + std::to_string(clock_millis(clock)));
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return fail("nested repo: " + ec.message());
    // This has to happen before git_index_add_all, which would record a folder with its own .git
    // as a link to a commit rather than as files. A failure returns before the index is changed,
    // with earlier moves left done.
    if (::rename(git.c_str(), target.c_str()) != 0)
      return fail("nested repo " + git.string() + ": " + std::strerror(errno));
  }

  git_index* raw = nullptr;
  int rc = git_repository_index(&raw, repo);
  Index index(raw);
  if (rc != 0) return fail(git_failure("index", rc));
  char star[] = "*";
  char* specs[] = {star};
  git_strarray pathspec{specs, 1};
  FilterPayload payload{*workdir};
  rc = git_index_add_all(raw, &pathspec, GIT_INDEX_ADD_DEFAULT, match_cb, &payload);
  if (rc != 0) return fail(git_failure("stage", rc));
  // The same filter runs here too, or this pass would stage the new content of a tracked file that
  // has grown past the limit.
  rc = git_index_update_all(raw, &pathspec, match_cb, &payload);
  if (rc != 0) return fail(git_failure("stage", rc));
  rc = git_index_write(raw);
  if (rc != 0) return fail(git_failure("index", rc));
  return index;
}

Result<Signature> vornix_signature(const CommitAuthor& author) {
  std::string name(utf8::trim(author.name));
  std::string email(utf8::trim(author.email));
  if (name.empty()) name = kDefaultAuthorName;
  if (email.empty()) email = kDefaultAuthorEmail;
  // c_str() below would silently cut the text at a NUL, so such names are refused.
  if (name.find('\0') != std::string::npos || email.find('\0') != std::string::npos)
    return fail("signature: " + std::string(kNulText));
  git_signature* sig = nullptr;
  int rc = git_signature_now(&sig, name.c_str(), email.c_str());
  Signature owned(sig);
  if (rc != 0) return fail(git_failure("signature", rc));
  return owned;
}

Result<StagedTree> stage_tree(git_repository* repo, std::string_view step, const Clock& clock) {
  auto index = stage_all(repo, clock);
  if (!index) return fail(index.error());
  git_oid tree_id;
  int rc = git_index_write_tree(&tree_id, index->get());
  if (rc != 0) return fail(git_failure(step, rc));
  git_tree* t = nullptr;
  rc = git_tree_lookup(&t, repo, &tree_id);
  Tree tree(t);
  if (rc != 0) return fail(git_failure(step, rc));
  return StagedTree{std::move(*index), std::move(tree)};
}

Result<std::optional<git_oid>> commit_all(git_repository* repo, const CommitAuthor& author, const std::string& message,
                                          const Clock& clock) {
  auto index = stage_all(repo, clock);
  if (!index) return fail(index.error());
  git_oid tree_id;
  int rc = git_index_write_tree(&tree_id, index->get());
  if (rc != 0) return fail(git_failure("commit", rc));
  Commit tip;
  // An unborn main leaves tip null: the tree comparison is skipped and the commit is made with 0
  // parents, as the first one.
  if (auto tip_id = resolve_ref(repo, kMainRef)) {
    git_commit* c = nullptr;
    if (git_commit_lookup(&c, repo, &*tip_id) == 0) tip.reset(c);
    else git_error_clear();
    if (tip && git_oid_equal(git_commit_tree_id(tip.get()), &tree_id)) return std::optional<git_oid>();
  }
  git_tree* t = nullptr;
  rc = git_tree_lookup(&t, repo, &tree_id);
  Tree tree(t);
  if (rc != 0) return fail(git_failure("commit", rc));
  auto sig = vornix_signature(author);
  if (!sig) return fail(sig.error());
  const git_commit* parents[] = {tip.get()};
  git_oid id;
  // The parent comes from main but the update goes through HEAD, so HEAD must name main, as
  // ensure_team_repo arranges.
  rc = git_commit_create(&id, repo, "HEAD", sig->get(), sig->get(), nullptr, message.c_str(), tree.get(), tip ? 1 : 0,
                         parents);
  if (rc != 0) return fail(git_failure("commit", rc));
  return std::optional<git_oid>(id);
}

}  // namespace vornix::gitsync
