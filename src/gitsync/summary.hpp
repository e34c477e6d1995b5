#pragma once
// What the page sees of a finished git job: the sync state and the folder's local head.
#include <optional>
#include <string>

#include "base/clock.hpp"
#include "gitsync/records.hpp"

namespace vornix::gitsync {

struct TeamSyncState {
  std::string status = "idle";  // "idle", "syncing", "synced" or "error"
  std::optional<std::string> head;
  std::optional<std::string> message;
  std::optional<std::string> at;
  std::optional<std::string> backup_at;  // "backupAt" on the page
};

// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC.
std::string time_text(const Clock& clock);

// "팀과 공유되지 않는 파일 (50 MB 초과): a, b, c 외 2개", or none without such files.
std::optional<std::string> oversize_notice(const std::vector<std::string>& oversized);

// Replaces the whole sync state after a successful job.
void sync_summary(TeamSyncState& state, const SaveOutcome& outcome, const Clock& clock);

// The commit "refs/heads/main" names in the folder's own repository, or none.
std::optional<std::string> read_local_main_head(const std::string& dir);

}  // namespace vornix::gitsync
