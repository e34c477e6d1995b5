#pragma once
// A run's undo snapshot as its calls share it: the folder, and the record a full disk kept from
// being written, which lives with the run (copies share it) and goes with it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vornix::agent {

struct SnapFile {
  std::string path;      // relative to the activity folder, "/" separators
  bool existed = false;  // a backup copy was made
  std::string backup;    // the entry number in decimal; names the copy
  // The copy is the old file itself, moved into the snapshot when the file was replaced: this is
  // its inode number. A copy under the name with another inode (or none) means the file was never
  // replaced, and there is nothing to restore.
  std::optional<std::uint64_t> inode;
  bool operator==(const SnapFile&) const = default;
};

// The entries the snapshot's manifest could not be given, until a write succeeds or the run ends
// (finish_undo_record). A run's calls come one after another; the lock is for its threads.
struct UnsavedUndo {
  std::mutex mutex;
  std::optional<std::vector<SnapFile>> files;
};

struct UndoSnapshot {
  // A folder alone is a snapshot of its own (one call, or a test), with nothing unsaved yet.
  UndoSnapshot(std::filesystem::path folder = {}) : dir(std::move(folder)) {}  // NOLINT(google-explicit-constructor)
  std::filesystem::path dir;
  std::shared_ptr<UnsavedUndo> unsaved = std::make_shared<UnsavedUndo>();
};

}  // namespace vornix::agent
