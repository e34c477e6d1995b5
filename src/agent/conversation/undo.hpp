#pragma once
// Undo snapshots: one folder per agent request under ".vornix/undo", named by the request's start
// in Unix milliseconds, holding "manifest.json" and a backup copy per recorded file.
#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "agent/conversation/agent_state.hpp"
#include "agent/conversation/undo_snapshot.hpp"
#include "agent/shared/activity_paths.hpp"
#include "base/held_folder.hpp"
#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "platform/own_folder.hpp"

namespace vornix::agent {

inline constexpr const char* kUndoManifestName = "manifest.json";
// A request changes tens of files, an odd one a few thousand; beyond these a manifest is damaged
// (and a snapshot that reached them records no more), so reading one stays quick and small.
inline constexpr std::size_t kUndoEntriesMax = 10'000;
inline constexpr std::size_t kUndoManifestBytesMax = 4 * 1024 * 1024;
inline constexpr std::size_t kUndoSnapshotsKept = 5;
inline constexpr const char* kUndoDamaged = "되돌리기 기록이 손상됐어요";
// Beside the undo folder: snapshots whose manifest could not be read, kept as they were.
inline constexpr const char* kUndoDamagedFolder = "undo-damaged";
inline constexpr const char* kNothingToUndo = "되돌릴 변경이 없어요";
// The newest record was damaged: nothing was restored, and the record was set aside so that the
// next Undo takes the run before.
inline constexpr const char* kUndoLastDamaged =
    "AI의 마지막 변경 기록이 손상돼서 아무것도 되돌리지 않았어요. 그 기록은 따로 옮겨 두었어요.";
inline constexpr const char* kUndoWhileRunning = "AI가 작업 중이에요. 끝난 뒤에 되돌려 주세요.";

// Why a copy or a record could not be written, as the model is told: a full disk named as one.
std::string undo_failure_text(int err);
// A tool's answer for a file it left as it was because the file's undo copy could not be made.
std::string unchanged_without_undo(std::string_view shown, std::string_view why);
// The chat's notice for a run whose undo record could not be written; `kept` is where the copies
// stay, relative to the activity folder.
std::string undo_unsaved_notice(int err, std::string_view kept);

// The manifest's entries; fails on more than kUndoManifestBytesMax bytes or kUndoEntriesMax entries
// and on anything but {"files":[{"path","existed","backup"}...]} with each key once, the right kinds
// and a backup of decimal digits; an entry may add "inode", a whole number, when "existed" is true
// (other keys are ignored).
Result<std::vector<SnapFile>> parse_undo_manifest(std::string_view text);
std::string undo_manifest_text(const std::vector<SnapFile>& files);

// The snapshot's entries; empty when the manifest is missing, unreadable or damaged (a link, not a
// regular file, too large).
std::vector<SnapFile> load_undo_manifest(const std::filesystem::path& snapshot);

// A regular file of one link that a call has read whole and replaces by a new one, as the open
// descriptor showed it.
struct ReadFile {
  dev_t dev = 0;
  ino_t ino = 0;
};

// What swap_in did: the new content is in place, or the caller writes it the ordinary way (the
// file has a copy written from its bytes by then).
enum class Swapped { yes, write_instead };

// Records the paths one tool call changes, each before its first change in this snapshot: a copy
// when a file is there, else the note that none was. A file the caller read whole (ReadFile) on the
// snapshot's file system needs no copy: the record names its inode, and swap_in later moves the old
// file itself into the snapshot in the step that puts the new one in its place. The manifest is written once, by save(), so a
// call that changes thousands of files costs time in proportion to them. The snapshot folder lies
// below `activity` and is made (at the first add) and opened without following links; what is
// set aside on the way is noted in `log`. A manifest that cannot be written (a full disk) is kept
// in the snapshot's unsaved record, which the run's calls share: the run's later calls number their
// copies after it, and the run's end tries once more (finish_undo_record).
class UndoRecorder {
 public:
  UndoRecorder(UndoSnapshot snapshot, std::filesystem::path activity, FolderLog log);
  // Fails (recording nothing for `path`) when a file is there and its copy fails, the folder cannot
  // be made, or the manifest is damaged or full; the text says why. A path with no file there that
  // cannot be noted is skipped: nothing of it can be lost. `path` is absolute, as
  // ActivityPaths::resolve_text makes it. `bytes`: the file's content as the caller has just read
  // it, written as the copy instead of reading the file once more.
  // `read`: the file as the caller read those bytes; when the file can be kept as its own copy,
  // `kept` gets the number swap_in takes for it.
  Result<void> add(const std::string& path, std::optional<std::string_view> bytes = std::nullopt,
                   std::optional<ReadFile> read = std::nullopt, std::size_t* kept = nullptr);
  // For a file add() kept: writes `content` (permission bits `mode`) under the copy's name and
  // swaps it with the file `name` of `folder` in one rename, so that the file has the new content
  // and the snapshot the old file, never linked or touched before. Where that cannot be done (the
  // file is no longer the one recorded, the file system cannot swap), every file of this recorder
  // not yet swapped gets its copy written from its bytes and the record is written again without
  // their inodes, and the answer is write_instead. Fails (the file unchanged) when the new content
  // or such a copy cannot be written; the text says why.
  Result<Swapped> swap_in(std::size_t kept, int folder, const std::string& name, std::string_view content,
                          unsigned mode);
  // For a call that fails: puts the old file of a swapped `kept` back at `name` of `folder`,
  // replacing what is there; false when it was not swapped (or cannot be put back).
  bool swap_back(std::size_t kept, int folder, const std::string& name);
  // Room for `count` more entries, for a call that records many.
  void reserve(std::size_t count);
  // Writes the manifest when add() recorded something since the last save.
  Result<void> save();
  // Drops what this recorder added (and the copies it made), for a call that changes nothing.
  void discard();

 private:
  Result<void> open();
  Result<void> write_kept_copies();

  // A file recorded by its inode: its entry and its bytes (valid for the call), until it is swapped.
  struct Kept {
    std::size_t entry;
    std::string_view bytes;
    bool swapped = false;
  };

  UndoSnapshot snapshot_;
  std::filesystem::path activity_;
  tools::ActivityPaths paths_;
  FolderLog log_;
  std::string rel_;
  bool opened_ = false;
  std::optional<std::string> broken_;  // why the snapshot cannot be recorded into
  UniqueFd snap_;
  dev_t snap_dev_ = 0;
  std::vector<Kept> kept_;
  bool copies_written_ = false;  // swap_in fell back: no more swaps in this call
  bool rewrite_ = false;         // entries changed in place since the last save
  std::vector<SnapFile> files_;
  std::size_t saved_ = 0;  // entries the manifest on disk holds
  std::size_t begun_ = 0;  // entries there before this recorder's first add
  std::size_t bytes_ = 0;  // the manifest's length with files_
  std::unordered_set<std::string> recorded_;
  HeldFolder from_;  // the folder of the last file copied
};

// A file a tool call is about to change, with the name its answer shows.
struct ChangedFile {
  std::string path;  // absolute, as ActivityPaths::resolve_text makes it
  std::string shown;
  std::optional<std::string_view> bytes = std::nullopt;  // the file's content, when the caller has read it
  std::optional<ReadFile> read = std::nullopt;            // with those bytes: as UndoRecorder::add takes it
  std::size_t* kept = nullptr;                            // as UndoRecorder::add gives it
};
// Nothing is changed without its undo copy: records every file of a call before the call changes
// any (the record written once; one that cannot be written waits for the run's end). When a copy
// cannot be made, nothing of the call is recorded and the answer is the call's refusal, in the one
// wording of every tool (unchanged_without_undo): `call` is the file's name for a call of one
// file, else the tool's, and then the refusal names each file whose copy failed.
Result<void> record_before_change(UndoRecorder& undo, std::string_view call, const std::vector<ChangedFile>& files);

// One path recorded and the manifest written: for the tools that change one file. Fails only when
// the path could not be recorded; a manifest that cannot be written waits for the run's end.
Result<void> snapshot_for_undo(const UndoSnapshot& snapshot, const std::filesystem::path& activity,
                               const std::filesystem::path& path, const FolderLog& log = {});

// At a run's end: writes the record the run could not write (space may have come back). The
// number of entries the snapshot holds, or the errno that stopped the write; then the copies stay
// where they are and the manifest is moved aside, so that Undo sets the snapshot aside as damaged
// instead of restoring part of the run.
std::expected<std::size_t, int> finish_undo_record(const std::filesystem::path& activity, const UndoSnapshot& snapshot,
                                                   const FolderLog& log = {});

// The age of an entry: the number its name begins with (0 with no leading digit, or too large).
unsigned __int128 snapshot_age(std::string_view name);

// Keeps the `keep` newest entries of the own folder root/rel (files and folders alike) and deletes
// the rest, never through a link (a link in place of the folder is set aside, not listed).
void prune_undo_snapshots(const std::filesystem::path& root, std::string_view rel, std::size_t keep,
                          const FolderLog& log = {});
// Deletes one snapshot folder below `activity`, never through a link.
void remove_undo_snapshot(const std::filesystem::path& activity, const std::filesystem::path& snapshot,
                          const FolderLog& log);

// Restores the newest snapshot of the activity folder `dir` and deletes it; the number of
// entries restored. An empty snapshot is deleted and the one before it taken instead. The newest
// snapshot that is damaged (its manifest is damaged, or missing beside copies; it names a path
// outside the folder or in ".vornix"; a backup is not a plain file of one link, a copy the program
// made, or of two where the other is its own restore by an Undo that stopped) restores nothing: it is moved whole to ".vornix/undo-damaged" and the answer is
// kUndoLastDamaged, so the next call takes the run before. Nothing is written under ".vornix" and
// no link in a snapshot is followed.
// An entry kept by its inode whose copy is missing or another file (the new content a stopped call
// had ready before its swap) was never replaced: nothing is restored for it.
// `conversation` must not have a run under way.
Result<std::size_t> agent_undo(AgentState& agent, const std::string& conversation, const std::filesystem::path& dir,
                               const FolderLog& log = {});

}  // namespace vornix::agent
