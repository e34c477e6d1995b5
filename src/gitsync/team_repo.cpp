#include "gitsync/team_repo.hpp"

#include <sys/stat.h>

#include "base/files.hpp"

namespace vornix::gitsync {

const std::string& ignore_block_text() {
  static const std::string text = [] {
    std::string s;
    for (auto p : kIgnorePatterns) s.append(p).push_back('\n');
    return s;
  }();
  return text;
}

std::optional<std::string> merged_exclude(std::string_view old_text) {
  if (old_text.find(kExcludeMarker) != std::string_view::npos) return std::nullopt;
  std::string out(old_text);
  if (!out.empty() && out.back() != '\n') out.push_back('\n');
  out.append(kExcludeMarker).push_back('\n');
  out += ignore_block_text();
  return out;
}

namespace {

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Written whole through a temporary file renamed into place: a write that fails (a full disk)
// leaves the file as it was. Truncated and half written, a starter .gitignore or the exclude block
// would have stayed so (their next call sees the file or the marker and writes nothing), and the
// team's commits would have taken in what they leave out (.env files, node_modules, .vornix).
Result<void> write_whole(const std::filesystem::path& p, std::string_view text) {
  auto written = write_file_atomic(p, text);
  if (written) return {};
  // The system's words only: the caller names the file.
  const std::string said = "cannot write " + p.string() + ": ";
  return fail(written.error().starts_with(said) ? written.error().substr(said.size()) : written.error());
}

// The exclude file as git reads it: bytes, in whatever encoding the student's editor saved them (a
// Korean comment in CP949 is common). Counted as empty when not there; read as text, a file that is
// not UTF-8 was rewritten with the block alone, and the student's own lines, files they keep out of
// the team's commits, were lost.
std::string read_bytes_or_empty(const std::filesystem::path& p) {
  auto bytes = read_file_bytes(p);
  return bytes ? std::move(*bytes) : std::string();
}

}  // namespace

Result<Repo> ensure_team_repo(const std::string& dir, const std::string& remote_url) {
  if (remote_url.empty()) return fail(std::string(kNoTeamAddress));
  ensure_libgit2();
  // 1. Open or create.
  if (has_nul(dir)) return fail("init: " + std::string(kNulText));
  Repo repo;
  if (open_repo_exact(repo, dir) != 0) {
    git_error_clear();
    git_repository_init_options opts;
    git_repository_init_options_init(&opts, GIT_REPOSITORY_INIT_OPTIONS_VERSION);
    opts.flags = GIT_REPOSITORY_INIT_MKDIR | GIT_REPOSITORY_INIT_MKPATH | GIT_REPOSITORY_INIT_EXTERNAL_TEMPLATE;
    opts.initial_head = "main";
    git_repository* raw = nullptr;
    int rc = git_repository_init_ext(&raw, dir.c_str(), &opts);
    repo.reset(raw);
    if (rc != 0) return fail(git_failure("init", rc));
  }
  // 2. HEAD names refs/heads/main, born or not.
  {
    git_reference* head = nullptr;
    int rc = git_reference_lookup(&head, repo.get(), "HEAD");
    Reference owned(head);
    if (rc != 0) return fail(git_failure("HEAD", rc));
    const char* target =
        git_reference_type(head) == GIT_REFERENCE_SYMBOLIC ? git_reference_symbolic_target(head) : nullptr;
    if (!target || std::string_view(target) != kMainRef) {
      rc = git_repository_set_head(repo.get(), std::string(kMainRef).c_str());
      if (rc != 0) return fail(git_failure("HEAD", rc));
    }
  }
  // 3. The remote "origin".
  if (has_nul(remote_url)) return fail("remote: " + std::string(kNulText));
  {
    git_remote* raw = nullptr;
    if (git_remote_lookup(&raw, repo.get(), "origin") == 0) {
      Remote remote(raw);
      const char* url = git_remote_url(raw);
      if (std::string_view(url ? url : "") != remote_url) {
        int rc = git_remote_set_url(repo.get(), "origin", remote_url.c_str());
        if (rc != 0) return fail(git_failure("remote", rc));
      }
    } else {
      git_error_clear();
      int rc = git_remote_create(&raw, repo.get(), "origin", remote_url.c_str());
      Remote remote(raw);
      if (rc != 0) return fail(git_failure("remote", rc));
    }
  }
  // 4. A starter .gitignore when there is none; an existing one is never touched.
  auto gitignore = std::filesystem::path(dir) / ".gitignore";
  struct stat st {};
  if (::lstat(gitignore.c_str(), &st) != 0) {
    if (auto w = write_whole(gitignore, ignore_block_text()); !w) return fail(".gitignore: " + w.error());
  }
  // 5. The program's block in the private exclude file.
  auto info = gitdir_of(repo.get()) / "info";
  auto exclude = info / "exclude";
  if (auto merged = merged_exclude(read_bytes_or_empty(exclude))) {
    std::error_code ec;
    std::filesystem::create_directories(info, ec);
    if (ec) return fail("info/exclude: " + ec.message());
    if (auto w = write_whole(exclude, *merged); !w) return fail("info/exclude: " + w.error());
  }
  return repo;
}

}  // namespace vornix::gitsync
