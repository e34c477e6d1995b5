/*
 * Reads the backup commits kept under the backup reference prefix, either as a sorted list or as
 * plain files written to a folder. Both commands go through diff_backup, which compares a backup's
 * tree with its first parent's, so the listed count and the exported files come from the same kind
 * of diff. An export checks its ids, resolves the reference and computes the diff before it
 * creates anything on disk. It then walks the diff and writes the blobs relative to open folder
 * descriptors.
 */
#include "gitsync/backup_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "gitsync/git_util.hpp"
#include "platform/folders.hpp"
#include "platform/own_folder.hpp"

namespace vornix::gitsync {

// Unparsable names answer 0 instead of failing, so list_backups still shows them, sorted after the
// dated ones. "+12" gives 12, while "", "+" and "12a" give 0.
std::uint64_t backup_at_ms(std::string_view name) {
  if (!name.empty() && name.front() == '+') name.remove_prefix(1);
  if (name.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return 0;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With v =
    // 1844674407370955161 a next digit 5 still fits (exactly UINT64_MAX), while 6 lowers the limit
    // to 1844674407370955160 and answers 0.
    if (v > (UINT64_MAX - d) / 10) return 0;
    v = v * 10 + d;
  }
  return v;
}

// The id becomes one folder name in export_folder. With neither '/' nor '.' allowed, it can't be
// ".." or span several components.
bool valid_activity_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// Stricter than backup_at_ms: "+12" has a time there but is refused here, so a listed name is not
// necessarily exportable.
bool valid_backup_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool export_path_ok(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return false;
  std::size_t start = 0;
  while (true) {
    // Checks one component per pass; the last runs to the end of the string. "/a", "a//b" and "a/"
    // all fail because one of their components is empty.
    std::size_t end = path.find('/', start);
    std::string_view part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part.empty() || part == "." || part == ".." || part == ".git") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

std::filesystem::path export_folder(const std::filesystem::path& workspace_root, std::string_view activity_id,
                                    std::string_view name) {
  // "/srv/ws" gives "/srv/backups/{id}/{name}". A bare "/" has no relative part and stays the
  // base; a single relative name such as "ws" has an empty parent, so the next line falls back to
  // "ws" itself.
  auto base = workspace_root.has_relative_path() ? workspace_root.parent_path() : workspace_root;
  if (base.empty()) base = workspace_root;
  return base / "backups" / std::string(activity_id) / std::string(name);
}

namespace {

// The backup commit's tree and the first parent's (or none), diffed with default options.
struct BackupDiff {
  Commit commit;
  Tree tree;
  Tree parent_tree;
  Diff diff;
};

// `lookup_skips` decides what an id that can't be looked up as a commit means: with true the error
// text is empty, which list_backups reads as "skip this entry"; with false the caller gets a real
// message. Later failures carry a message in either mode.
Result<BackupDiff> diff_backup(git_repository* repo, const git_oid& id, std::string_view step, bool lookup_skips) {
  BackupDiff d;
  git_commit* c = nullptr;
  int rc = git_commit_lookup(&c, repo, &id);
  d.commit.reset(c);
  if (rc != 0) {
    if (lookup_skips) {
      git_error_clear();
      return fail("");
    }
    return fail(git_failure(step, rc));
  }
  git_tree* t = nullptr;
  rc = git_commit_tree(&t, c);
  d.tree.reset(t);
  if (rc != 0) return fail(git_failure(step, rc));
  git_commit* parent = nullptr;
  // A backup without a parent leaves parent_tree null, and libgit2 diffs against null as against
  // an empty tree, so every file counts as added. retarget_team_repo makes such commits.
  if (git_commit_parent(&parent, c, 0) == 0) {
    Commit owned(parent);
    git_tree* pt = nullptr;
    if (git_commit_tree(&pt, parent) == 0) d.parent_tree.reset(pt);
  }
  // A missing parent is normal here, but libgit2 records it as an error; clearing it keeps it out
  // of a later failure message.
  git_error_clear();
  git_diff* diff = nullptr;
  rc = git_diff_tree_to_tree(&diff, repo, d.parent_tree.get(), t, nullptr);
  d.diff.reset(diff);
  if (rc != 0) return fail(git_failure(step, rc));
  return d;
}

std::string os_failure(int err) { return std::string("export: ") + std::strerror(err); }

// Opens (making when missing) each folder of `parts` below `dir`, links never followed.
Result<UniqueFd> open_folders(int dir, const std::vector<std::string>& parts) {
  // Works on a duplicate, so the caller's descriptor stays open and usable for the next file. With
  // no parts the duplicate itself is the answer.
  UniqueFd current(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!current) return fail(os_failure(errno));
  for (const auto& part : parts) {
    int fd = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      // EEXIST is accepted because something may have created the name since the first open. The
      // second open then decides: O_NOFOLLOW and O_DIRECTORY make it fail on a link or a plain
      // file.
      if (::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST) return fail(os_failure(errno));
      fd = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return fail(os_failure(errno));
    current = UniqueFd(fd);
  }
  return current;
}

// Writes through a temporary file and a rename, so a link standing at the name is replaced, never
// written through.
Result<void> write_file_at(int dir, const std::string& name, const void* data, std::size_t size) {
  static std::atomic<unsigned> counter{0};
  // The process id separates processes and the atomic counter separates calls within one, so two
  // concurrent exports of the same name don't share a temporary file.
  const RecordWrite how{"." + name + ".vornix-tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++),
                        0666};
  if (int err = write_record_at(dir, name, how, std::string_view(static_cast<const char*>(data), size)))
    return fail(os_failure(err));
  return {};
}

}  // namespace

Result<std::vector<BackupEntry>> list_backups(const std::string& dir, bool in_workspace) {
  if (!in_workspace) return fail(std::string(platform::kNotActivityFolder));
  Repo repo;
  int rc = open_repo_exact(repo, dir);
  if (rc != 0) return fail(git_failure("open", rc));
  git_reference_iterator* raw = nullptr;
  std::string glob = std::string(kBackupRefPrefix) + "*";
  rc = git_reference_iterator_glob_new(&raw, repo.get(), glob.c_str());
  // Takes ownership before `rc` is checked, so every return below frees the iterator; `raw` stays
  // valid for the loop.
  RefIterator it(raw);
  if (rc != 0) return fail(git_failure("backups", rc));
  std::vector<BackupEntry> entries;
  while (true) {
    git_reference* ref = nullptr;
    rc = git_reference_next(&ref, raw);
    if (rc == GIT_ITEROVER) break;
    if (rc != 0) return fail(git_failure("backups", rc));
    Reference owned(ref);
    std::string_view name = git_reference_name(ref);
    // The prefix test makes the substr below valid. The UTF-8 test matters for backups_json,
    // because nlohmann's dump throws on invalid UTF-8; an invalid message is left empty for the
    // same reason.
    if (!utf8::is_valid(name) || !name.starts_with(kBackupRefPrefix)) continue;
    const git_oid* target = git_reference_target(ref);
    // A symbolic reference has no direct target and is passed over.
    if (!target) continue;
    auto d = diff_backup(repo.get(), *target, "backups", true);
    if (!d) {
      if (d.error().empty()) continue;
      return fail(d.error());
    }
    BackupEntry e;
    e.name = std::string(name.substr(kBackupRefPrefix.size()));
    e.at_ms = backup_at_ms(e.name);
    const char* msg = git_commit_message(d->commit.get());
    if (msg && utf8::is_valid(msg)) e.message = std::string(utf8::trim(msg));
    // Counts deletions too, which an export leaves out: a backup that changes 3 files and deletes
    // 2 lists 5 but can write at most 3.
    e.files = git_diff_num_deltas(d->diff.get());
    entries.push_back(std::move(e));
  }
  // Being stable, the sort keeps entries with equal times, such as several at 0, in the iterator's
  // order.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.at_ms > b.at_ms; });
  return entries;
}

std::string backups_json(const std::vector<BackupEntry>& entries) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& e : entries)
    out.push_back({{"name", e.name}, {"atMs", e.at_ms}, {"message", e.message}, {"files", e.files}});
  return out.dump();
}

Result<std::filesystem::path> export_backup(const ExportRequest& request,
                                            const std::function<void(const std::filesystem::path&)>& show) {
  if (!request.in_workspace || !valid_activity_id(request.activity_id))
    return fail(std::string(platform::kNotActivityFolder));
  auto folder = export_folder(request.workspace_root, request.activity_id, request.name);
  if (!valid_backup_name(request.name)) return fail("bad backup name");
  Repo repo;
  int rc = open_repo_exact(repo, request.dir);
  if (rc != 0) return fail(git_failure("open", rc));
  auto id = resolve_ref(repo.get(), std::string(kBackupRefPrefix) + request.name);
  if (!id) return fail("그 백업이 없어요");
  auto d = diff_backup(repo.get(), *id, "export", false);
  if (!d) return fail(d.error());
  std::error_code ec;
  // Created only after the name, the reference and the diff have all held up, so an unknown backup
  // leaves no empty folder.
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail("export: " + ec.message());
  UniqueFd top(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top) return fail(os_failure(errno));
  std::size_t written = 0;
  std::size_t n = git_diff_num_deltas(d->diff.get());
  for (std::size_t i = 0; i < n; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(d->diff.get(), i);
    // A deleted file has no content in the backup's tree, so there is nothing to write.
    if (!delta || delta->status == GIT_DELTA_DELETED || !delta->new_file.path) continue;
    std::string path = delta->new_file.path;
    // Tree entries come from whoever can push to the team: never write outside the folder.
    if (!export_path_ok(path)) continue;
    git_tree_entry* te = nullptr;
    if (git_tree_entry_bypath(&te, d->tree.get(), path.c_str()) != 0) {
      git_error_clear();
      continue;
    }
    // git_tree_entry_bypath hands over an entry the caller must free, unlike lookups that borrow
    // from the tree.
    TreeEntry entry(te);
    git_blob* b = nullptr;
    // The type test comes first, so a submodule entry, which is a commit id, never reaches the
    // blob lookup. A symbolic link is a blob whose content is the link's target text.
    if (git_tree_entry_type(te) != GIT_OBJECT_BLOB || git_blob_lookup(&b, repo.get(), git_tree_entry_id(te)) != 0) {
      git_error_clear();
      continue;
    }
    Blob blob(b);
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Splits off the folders and leaves `start` at the file name: "a/b/c.txt" gives parts "a" and
    // "b" with start = 4, so substr(start) is "c.txt".
    for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
      parts.push_back(path.substr(start, slash - start));
    auto parent = open_folders(top.get(), parts);
    if (!parent) return fail(parent.error());
    auto w = write_file_at(parent->get(), path.substr(start), git_blob_rawcontent(b),
                           static_cast<std::size_t>(git_blob_rawsize(b)));
    if (!w) return fail(w.error());
    ++written;
  }
  // Reached when each delta was skipped, for example when the backup only deletes files; `show` is
  // not called then.
  if (written == 0) return fail("이 백업에는 남길 파일이 없어요");
  if (show) show(folder);
  return folder;
}

}  // namespace vornix::gitsync
