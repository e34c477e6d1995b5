/*
 * Turns a finished job's outcome into the state the page shows, with the time and a notice naming
 * oversized files, and reads a folder's current main commit straight from its repository.
 */
#include "gitsync/summary.hpp"

#include "base/utc_text.hpp"
#include "gitsync/git_util.hpp"

namespace vornix::gitsync {

std::string time_text(const Clock& clock) { return now_utc_text(clock); }

std::optional<std::string> oversize_notice(const std::vector<std::string>& oversized) {
  if (oversized.empty()) return std::nullopt;
  std::string text = "팀과 공유되지 않는 파일 (50 MB 초과): ";
  for (std::size_t i = 0; i < oversized.size() && i < 3; ++i) {
    if (i) text += ", ";
    text += oversized[i];
  }
  if (oversized.size() > 3) text += " 외 " + std::to_string(oversized.size() - 3) + "개";
  return text;
}

void sync_summary(TeamSyncState& state, const SaveOutcome& outcome, const Clock& clock) {
  TeamSyncState next;
  next.status = "synced";
  next.message = oversize_notice(outcome.oversized);
  // Without a new backup the earlier time is carried over. It is the one field that survives, so
  // an outcome without a head clears the old one.
  next.backup_at = outcome.backup ? std::optional<std::string>(time_text(clock)) : state.backup_at;
  if (outcome.head) next.head = outcome.head->substr(0, 7);
  next.at = time_text(clock);
  state = std::move(next);
}

std::optional<std::string> read_local_main_head(const std::string& dir) {
  Repo repo;
  // A folder that cannot be opened as a repository gives none, and libgit2's error is cleared so
  // that it does not linger into a later report.
  if (open_repo_exact(repo, dir) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  auto id = resolve_ref(repo.get(), kMainRef);
  if (!id) return std::nullopt;
  return oid_hex(*id);
}

}  // namespace vornix::gitsync
