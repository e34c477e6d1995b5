#pragma once
// Undo snapshots: one folder per agent request under ".vornix/undo", named by the request's start
// in Unix milliseconds, holding "manifest.json" and a backup copy per recorded file.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "agent/conversation/agent_state.hpp"
#include "base/result.hpp"

namespace vornix::agent {

inline constexpr const char* kUndoManifestName = "manifest.json";
inline constexpr std::size_t kUndoSnapshotsKept = 5;
inline constexpr const char* kUndoDamaged = "되돌리기 기록이 손상됐어요";
// Beside the undo folder: snapshots whose manifest could not be read, kept as they were.
inline constexpr const char* kUndoDamagedFolder = "undo-damaged";
inline constexpr const char* kNothingToUndo = "되돌릴 변경이 없어요";
inline constexpr const char* kUndoWhileRunning = "AI가 작업 중이에요. 끝난 뒤에 되돌려 주세요.";

struct SnapFile {
  std::string path;    // relative to the activity folder, "/" separators
  bool existed = false;  // a backup copy was made
  std::string backup;  // the entry number in decimal; names the copy
  bool operator==(const SnapFile&) const = default;
};

// The manifest's entries; fails on anything but {"files":[{"path","existed","backup"}...]} with
// each key once, the right kinds and a backup of decimal digits (other keys are ignored).
Result<std::vector<SnapFile>> parse_undo_manifest(std::string_view text);
std::string undo_manifest_text(const std::vector<SnapFile>& files);

// The snapshot's entries; empty when the manifest is missing, unreadable or damaged.
std::vector<SnapFile> load_undo_manifest(const std::filesystem::path& snapshot);
// Replaces the manifest through a temporary file and a rename.
Result<void> write_undo_manifest(const std::filesystem::path& snapshot, const std::vector<SnapFile>& files);

// Records `path` before its first change in this snapshot: a copy when a file is there, else the
// note that none was. Fails (recording nothing) only when the copy fails.
Result<void> snapshot_for_undo(const std::filesystem::path& snapshot, const std::filesystem::path& activity,
                               const std::filesystem::path& path);

// The age of an entry: the number its name begins with (0 with no leading digit, or too large).
unsigned __int128 snapshot_age(std::string_view name);

// Keeps the `keep` newest entries of a folder (files and folders alike) and deletes the rest.
void prune_undo_snapshots(const std::filesystem::path& folder, std::size_t keep);

// Restores the newest snapshot of the activity folder `dir` and deletes it; the number of
// entries restored. A snapshot whose manifest is damaged counts as empty and is moved to
// ".vornix/undo-damaged". `conversation` must not have a run under way.
Result<std::size_t> agent_undo(AgentState& agent, const std::string& conversation, const std::filesystem::path& dir);

}  // namespace vornix::agent
