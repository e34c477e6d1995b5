#pragma once
// The records the team's git jobs share: who commits, how a save may commit, what a job answers.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornix::gitsync {

// Regular files larger than this are never staged, never shared and never deleted by a discard.
inline constexpr std::uint64_t kMaxSharedFileSize = 52'428'800;
// Backups kept below kBackupRefPrefix.
inline constexpr std::size_t kMaxBackupRefs = 20;
inline constexpr std::string_view kBackupRefPrefix = "refs/vornix/backup/";
inline constexpr std::string_view kMainRef = "refs/heads/main";
inline constexpr std::string_view kOriginMainRef = "refs/remotes/origin/main";
inline constexpr std::string_view kDefaultAuthorName = "Vornix";
inline constexpr std::string_view kDefaultAuthorEmail = "noreply@vornix.example";
// Jobs that compute no fingerprint answer this one.
inline constexpr std::uint64_t kNoFingerprint = ~std::uint64_t{0};

inline constexpr std::array<std::string_view, 12> kIgnorePatterns = {
    ".venv/", "venv/", "node_modules/", "__pycache__/", "dist/", "build/",
    ".next/", ".cache/", "*.log", ".data/", ".vornix/", ".env*"};

struct CommitAuthor {
  std::string name;
  std::string email;
};

// 40 lower-case hexadecimal digits.
using CommitId = std::string;

enum class CommitMode { always, if_unchanged, never };

struct SaveOutcome {
  bool held_back = false;
  std::uint64_t fingerprint = 0;
  std::vector<std::string> oversized;
  std::optional<CommitId> committed;
  std::optional<CommitId> head;
  std::optional<CommitId> backup;  // set when the job saved the folder before resetting it
};

// What every team git job gets from the team runner.
struct GitJobInput {
  std::string dir;
  std::string remote_url;
  std::vector<std::string> extra_headers;  // whole header lines ("Cookie: ..."), no line ends
  CommitAuthor author;
  // Where a job reports what it mended (a stale lock it removed); empty: not reported.
  std::function<void(std::string_view)> log;
};

}  // namespace vornix::gitsync
