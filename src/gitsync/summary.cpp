#include "gitsync/summary.hpp"

#include <cstdio>
#include <ctime>

#include "gitsync/git_util.hpp"

namespace vornix::gitsync {

std::string time_text(const Clock& clock) {
  auto ms_total = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
  long long secs = ms_total >= 0 ? ms_total / 1000 : (ms_total - 999) / 1000;
  int ms = static_cast<int>(ms_total - secs * 1000);
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return buf;
}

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
  next.backup_at = outcome.backup ? std::optional<std::string>(time_text(clock)) : state.backup_at;
  if (outcome.head) next.head = outcome.head->substr(0, 7);
  next.at = time_text(clock);
  state = std::move(next);
}

std::optional<std::string> read_local_main_head(const std::string& dir) {
  Repo repo;
  if (open_repo_exact(repo, dir) != 0) {
    git_error_clear();
    return std::nullopt;
  }
  auto id = resolve_ref(repo.get(), kMainRef);
  if (!id) return std::nullopt;
  return oid_hex(*id);
}

}  // namespace vornix::gitsync
