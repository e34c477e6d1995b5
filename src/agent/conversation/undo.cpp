#include "agent/conversation/undo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <expected>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "agent/shared/activity_paths.hpp"
#include "base/files.hpp"
#include "base/unique_fd.hpp"
#include "platform/own_folder.hpp"

namespace vornix::agent {
namespace {

using nlohmann::json;

bool decimal_digits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Parses JSON and notes whether any object repeats a key (the reader keeps only the last).
json parse_without_repeats(std::string_view text, bool& repeated) {
  std::vector<std::set<std::string>> open;
  repeated = false;
  json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) open.emplace_back();
    else if (event == json::parse_event_t::object_end && !open.empty()) open.pop_back();
    else if (event == json::parse_event_t::key && !open.empty() &&
             !open.back().insert(parsed.get<std::string>()).second)
      repeated = true;
    return true;
  };
  return json::parse(text, watch, false);
}

constexpr std::string_view kUndoRel = ".vornix/undo";

// The folder of `snapshot` relative to the activity folder ("" when it is not inside it).
std::string snapshot_rel(const std::filesystem::path& activity, const std::filesystem::path& snapshot) {
  auto rel = snapshot.lexically_normal().lexically_relative(activity.lexically_normal());
  if (rel.empty() || *rel.begin() == "..") return {};
  return rel.generic_string();
}

// Opens the regular file `name` of `dir` for reading, never through a link, never a FIFO or a
// device; with `own_copy`, only a file with one link: a backup the program made has no other name,
// and one hard-linked to a file elsewhere (planted) is refused. Checked on the open descriptor.
// The descriptor, or the errno that stopped it.
std::expected<UniqueFd, int> open_plain_file(int dir, const std::string& name, bool own_copy) {
  UniqueFd in(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!in) return std::unexpected(errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
  if (own_copy && st.st_nlink != 1) return std::unexpected(EMLINK);
  return in;
}

// Copies the regular file `from_name` of `from_dir` (opened as open_plain_file does) to a new file
// `to_name` of `to_dir`, replacing a file or a link there, never writing through one. 0, or the
// errno that stopped it.
int copy_regular_file(int from_dir, const std::string& from_name, int to_dir, const std::string& to_name,
                      bool own_copy) {
  auto in = open_plain_file(from_dir, from_name, own_copy);
  if (!in) return in.error();
  // Whatever a killed copy left at the temporary name (or was planted) goes, never written through.
  const RecordWrite how{"." + to_name + ".undo-tmp", 0644, RecordWrite::Leftover::removed_on_clash};
  return write_record_at(to_dir, to_name, how, [&](int out) {
    int err = 0;
    char buf[65536];
    while (!err) {
      ssize_t n = ::read(in->get(), buf, sizeof buf);
      if (n == 0) break;
      if (n < 0) {
        if (errno != EINTR) err = errno;
        continue;
      }
      err = write_all(out, std::string_view(buf, static_cast<std::size_t>(n)));
    }
    return err;
  });
}

// Keeps the file `name` of `from_dir` as the backup `backup` of the snapshot folder `snap`, by a
// copy. A second name for the same file would cost nothing, but making it changes the file (its
// link count) just before the tool replaces it, and the dev server's watcher then misses the
// replacement: the preview keeps the old page. 0, or the errno that stopped it.
int keep_backup(int from_dir, const std::string& name, int snap, const std::string& backup) {
  return copy_regular_file(from_dir, name, snap, backup, false);
}

// Writes `bytes` (a file the caller has just read) as the new backup `backup` of `snap`. Made
// under its own name with no rename: the manifest naming it is written after it, so a copy a crash
// cut short is never restored. Whatever a stopped call left at that name is replaced through a
// temporary name, never written through. 0, or the errno that stopped it (then nothing is left).
int write_backup(int snap, const std::string& backup, std::string_view bytes) {
  UniqueFd out(::openat(snap, backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out) {
    if (errno != EEXIST) return errno;
    const RecordWrite how{"." + backup + ".undo-tmp", 0644, RecordWrite::Leftover::removed_on_clash};
    return write_record_at(snap, backup, how, bytes);
  }
  int err = write_all(out.get(), bytes);
  if (::close(out.release()) != 0 && !err) err = errno;
  if (err) ::unlinkat(snap, backup.c_str(), 0);
  return err;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string restore_temp(const std::string& name) { return "." + name + ".undo-tmp"; }

// A backup with a second name was planted (a file elsewhere hard-linked in), unless that name is
// its own restore: the file an Undo that stopped half-way put back, or the temporary name beside it.
bool restored_copy(const struct stat& backup, int to_dir, const std::string& to_name) {
  if (backup.st_nlink != 2) return false;
  struct stat st {};
  for (const auto& name : {to_name, restore_temp(to_name)})
    if (::fstatat(to_dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && same_file(st, backup)) return true;
  return false;
}

// Puts the backup `name` of `snap` back as `to_name` of `to_dir`: linked in under a temporary name
// beside the target and swapped in, so a file or a link at the target is replaced, never written
// through. Its data went to disk when it was recorded, so nothing is copied or written out again,
// and the snapshot keeps the backup's name until it is deleted: an Undo that stops half-way (or
// dies) leaves every file whole, old or restored, and can run again. Where the file system cannot
// link, it is copied. 0, or the errno that stopped it.
int restore_backup(int snap, const std::string& name, int to_dir, const std::string& to_name,
                   std::optional<std::uint64_t> inode) {
  const std::string temp = restore_temp(to_name);
  struct stat backup {};
  if (::fstatat(snap, name.c_str(), &backup, AT_SYMLINK_NOFOLLOW) != 0) return inode && errno == ENOENT ? 0 : errno;
  // A file kept by its inode that is not in the snapshot was never replaced.
  if (inode && static_cast<std::uint64_t>(backup.st_ino) != *inode) return 0;
  if (!S_ISREG(backup.st_mode)) return EINVAL;
  if (backup.st_nlink != 1) {
    if (!restored_copy(backup, to_dir, to_name)) return EMLINK;
    struct stat there {};
    if (::fstatat(to_dir, to_name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && same_file(there, backup)) return 0;
  }
  int linked = ::linkat(snap, name.c_str(), to_dir, temp.c_str(), 0);
  // Whatever a stopped Undo left there (or was planted) goes.
  if (linked != 0 && errno == EEXIST && ::unlinkat(to_dir, temp.c_str(), 0) == 0)
    linked = ::linkat(snap, name.c_str(), to_dir, temp.c_str(), 0);
  if (linked != 0) {
    if (errno == EXDEV || errno == EPERM || errno == EOPNOTSUPP)
      return copy_regular_file(snap, name, to_dir, to_name, true);
    return errno;
  }
  // What came in is the backup that was looked at, with no name but these two.
  struct stat got {};
  int err = 0;
  if (::fstatat(to_dir, temp.c_str(), &got, AT_SYMLINK_NOFOLLOW) != 0) err = errno;
  else if (!same_file(got, backup) || !S_ISREG(got.st_mode) || got.st_nlink != 2) err = EMLINK;
  // Changed now, as a written file would be: tools that compare times see it.
  else if (::utimensat(to_dir, temp.c_str(), nullptr, AT_SYMLINK_NOFOLLOW) != 0) err = errno;
  if (!err) err = rename_replacing(to_dir, temp.c_str(), to_dir, to_name.c_str());
  if (err) ::unlinkat(to_dir, temp.c_str(), 0);
  return err;
}

// Restores backups of the snapshot folder `snap`. The folders above the targets are made and
// opened once each in a row of targets that share them.
class Restorer {
 public:
  explicit Restorer(int snap) : snap_(snap) {}
  int restore(const std::string& name, const std::filesystem::path& to, std::optional<std::uint64_t> inode) {
    auto parent = to.parent_path();
    if (!folder_ || parent != folder_path_) {
      std::error_code ec;
      if (!made_.contains(parent.native())) std::filesystem::create_directories(parent, ec);
      made_.insert(parent.native());
      folder_path_ = parent;
      folder_ = UniqueFd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!folder_) return errno;
    }
    return restore_backup(snap_, name, folder_.get(), to.filename().string(), inode);
  }

 private:
  int snap_;
  std::unordered_set<std::string> made_;
  std::filesystem::path folder_path_;
  UniqueFd folder_;
};

// Renames a snapshot whose manifest cannot be used to ".vornix/undo-damaged/{name}" (a free
// name: "-2", "-3" … appended when taken).
bool set_aside_damaged(const std::filesystem::path& dir, int undo, const std::string& name, const FolderLog& log) {
  auto aside = open_own_folder(dir, std::string(".vornix/") + kUndoDamagedFolder, true, log);
  if (!aside) return false;
  for (int n = 1; n <= 100; ++n) {
    auto target = n == 1 ? name : name + "-" + std::to_string(n);
    if (::renameat2(undo, name.c_str(), aside->get(), target.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

bool disk_full(int err) { return err == ENOSPC || err == EDQUOT; }

std::optional<std::vector<SnapFile>> unsaved_files(const UndoSnapshot& snapshot) {
  std::lock_guard lock(snapshot.unsaved->mutex);
  return snapshot.unsaved->files;
}

void keep_unsaved(const UndoSnapshot& snapshot, std::optional<std::vector<SnapFile>> files) {
  std::lock_guard lock(snapshot.unsaved->mutex);
  snapshot.unsaved->files = std::move(files);
}

// Replaces the manifest of the snapshot folder `snap` through a temporary file and a rename, never
// through a link. 0, or the errno that stopped it.
int write_manifest_at(int snap, const std::string& text) {
  const RecordWrite how{std::string(kUndoManifestName) + ".tmp", 0644, RecordWrite::Leftover::removed_first, false,
                        RecordWrite::Sync::file_and_folder};
  return write_record_at(snap, kUndoManifestName, how, text);
}

}  // namespace

std::string undo_failure_text(int err) {
  const std::string text = std::generic_category().message(err);
  return disk_full(err) ? "the disk is full (" + text + ")" : text;
}

std::string unchanged_without_undo(std::string_view shown, std::string_view why) {
  return std::string(shown) + ": not changed, because its undo copy could not be made: " + std::string(why);
}

std::string undo_unsaved_notice(int err, std::string_view kept) {
  const std::string why = disk_full(err)
                              ? "디스크가 가득 차서 되돌리기 기록을 저장하지 못했어요"
                              : "되돌리기 기록을 저장하지 못했어요 (" + std::generic_category().message(err) + ")";
  return "이번 변경은 되돌릴 수 없어요: " + why + ". 바뀌기 전 파일은 " + std::string(kept) + " 에 남겨 두었어요.";
}

Result<std::vector<SnapFile>> parse_undo_manifest(std::string_view text) {
  if (text.size() > kUndoManifestBytesMax) return fail("too large");
  bool repeated = false;
  auto doc = parse_without_repeats(text, repeated);
  if (doc.is_discarded()) return fail("not JSON");
  if (repeated) return fail("a key is repeated");
  if (!doc.is_object()) return fail("not an object");
  auto files = doc.find("files");
  if (files == doc.end() || !files->is_array()) return fail("no files array");
  if (files->size() > kUndoEntriesMax) return fail("too many entries");
  std::vector<SnapFile> out;
  for (const auto& item : *files) {
    if (!item.is_object()) return fail("an entry is not an object");
    auto path = item.find("path"), existed = item.find("existed"), backup = item.find("backup");
    if (path == item.end() || existed == item.end() || backup == item.end()) return fail("an entry lacks a key");
    if (!path->is_string() || !existed->is_boolean() || !backup->is_string()) return fail("an entry has a wrong kind");
    SnapFile file{path->get<std::string>(), existed->get<bool>(), backup->get<std::string>()};
    if (!decimal_digits(file.backup)) return fail("a backup name is not a number");
    if (auto inode = item.find("inode"); inode != item.end()) {
      if (!inode->is_number_unsigned()) return fail("an entry has a wrong kind");
      if (!file.existed) return fail("an inode without a copy");
      file.inode = inode->get<std::uint64_t>();
    }
    out.push_back(std::move(file));
  }
  return out;
}

namespace {

// One entry as the manifest holds it; the manifest is these joined by "," inside {"files":[...]}.
std::string entry_text(const SnapFile& f) {
  nlohmann::ordered_json entry{{"path", f.path}, {"existed", f.existed}, {"backup", f.backup}};
  if (f.inode) entry["inode"] = *f.inode;
  return entry.dump(-1, ' ', false, json::error_handler_t::replace);
}

constexpr std::string_view kManifestHead = "{\"files\":[";
constexpr std::string_view kManifestTail = "]}";

}  // namespace

std::string undo_manifest_text(const std::vector<SnapFile>& files) {
  std::string text(kManifestHead);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i) text += ',';
    text += entry_text(files[i]);
  }
  text += kManifestTail;
  return text;
}

namespace {

struct Manifest {
  std::vector<SnapFile> files;
  bool damaged = false;  // there, but a link, not a file, too large or not a manifest
  bool missing = false;
};

Manifest read_manifest_at(int snap) {
  auto bytes = read_record_at(snap, kUndoManifestName, kUndoManifestBytesMax);
  if (!bytes) return {{}, bytes.error() == RecordFault::damaged, bytes.error() == RecordFault::missing};
  auto files = parse_undo_manifest(*bytes);
  if (!files) return {{}, true, false};
  return {std::move(*files), false, false};
}

}  // namespace

std::vector<SnapFile> load_undo_manifest(const std::filesystem::path& snapshot) {
  UniqueFd snap(::open(snapshot.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!snap) return {};
  return read_manifest_at(snap.get()).files;
}

UndoRecorder::UndoRecorder(UndoSnapshot snapshot, std::filesystem::path activity, FolderLog log)
    : snapshot_(std::move(snapshot)), activity_(std::move(activity)), paths_(activity_), log_(std::move(log)) {}

Result<void> UndoRecorder::open() {
  if (opened_) return broken_ ? fail(*broken_) : Result<void>{};
  opened_ = true;
  // The snapshot is one of the program's own folders: made, and checked, without following links.
  rel_ = snapshot_rel(activity_, snapshot_.dir);
  if (rel_.empty()) broken_ = "the undo folder is not in the activity folder";
  else if (auto snap = open_own_folder(activity_, rel_, true, log_)) snap_ = std::move(*snap);
  else broken_ = "cannot make the undo folder";
  struct stat st {};
  if (!broken_ && ::fstat(snap_.get(), &st) != 0) broken_ = "cannot make the undo folder";
  if (broken_) return fail(*broken_);
  snap_dev_ = st.st_dev;
  auto manifest = read_manifest_at(snap_.get());
  if (manifest.damaged) {
    broken_ = "the undo record is damaged";
    return fail(*broken_);
  }
  files_ = std::move(manifest.files);
  saved_ = files_.size();
  // What an earlier call of the run could not write is newer than the manifest on disk.
  if (auto unsaved = unsaved_files(snapshot_)) files_ = std::move(*unsaved);
  begun_ = files_.size();
  bytes_ = undo_manifest_text(files_).size();
  for (const auto& f : files_) recorded_.insert(f.path);
  return {};
}

Result<void> UndoRecorder::add(const std::string& path, std::optional<std::string_view> bytes,
                               std::optional<ReadFile> read, std::size_t* kept) {
  struct stat st {};
  bool looked = bytes.has_value(), present = bytes.has_value();
  auto look = [&] {
    if (!looked) present = ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    looked = true;
    return present;
  };
  // Only a file that is there must be recorded: a new path that cannot be noted loses nothing.
  auto unrecorded = [&](std::string why) -> Result<void> { return look() ? fail(std::move(why)) : Result<void>{}; };
  if (auto ready = open(); !ready) return unrecorded(ready.error());
  auto key = paths_.display(path);
  if (recorded_.contains(key)) return {};
  if (files_.size() >= kUndoEntriesMax) return unrecorded("the undo record is full");
  SnapFile entry{key, false, std::to_string(files_.size())};
  // The old file itself becomes the copy when swap_in replaces it, which needs both in one file
  // system; until then the snapshot holds nothing of it.
  const bool keep = bytes && read && kept && read->dev == snap_dev_ && !copies_written_;
  if (keep) {
    entry.existed = true;
    entry.inode = static_cast<std::uint64_t>(read->ino);
  } else if (bytes) {
    if (int err = write_backup(snap_.get(), entry.backup, *bytes)) return fail(undo_failure_text(err));
    entry.existed = true;
  } else if (look()) {
    const auto slash = path.rfind('/');
    const std::string_view folder = slash == std::string::npos ? std::string_view(".")
                                    : slash == 0               ? std::string_view("/")
                                                               : std::string_view(path).substr(0, slash);
    const int from = from_.open(folder);
    int err = from >= 0 ? keep_backup(from, path.substr(slash + 1), snap_.get(), entry.backup) : errno;
    if (err) return fail(undo_failure_text(err));
    entry.existed = true;
  }
  const std::size_t size = entry_text(entry).size() + (files_.empty() ? 0 : 1);
  if (size > kUndoManifestBytesMax - bytes_) {
    if (entry.existed) ::unlinkat(snap_.get(), entry.backup.c_str(), 0);
    return unrecorded("the undo record is full");
  }
  bytes_ += size;
  recorded_.insert(std::move(key));
  if (keep) {
    *kept = kept_.size();
    kept_.push_back({files_.size(), *bytes});
  }
  files_.push_back(std::move(entry));
  return {};
}

namespace {

// Writes `content` as the new file `name` of the snapshot folder `snap` with the permission bits
// `mode`, replacing whatever a stopped call left there (never writing through it). 0, or the errno
// that stopped it (then nothing is left at the name).
int stage_new_file(int snap, const std::string& name, std::string_view content, mode_t mode) {
  UniqueFd fd(::openat(snap, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd && errno == EEXIST && ::unlinkat(snap, name.c_str(), 0) == 0)
    fd = UniqueFd(::openat(snap, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return errno;
  int err = 0;
  // The umask may have taken bits away: put them back (looking first costs less than a change).
  struct stat made {};
  if ((::fstat(fd.get(), &made) != 0 || (made.st_mode & 07777) != mode) && ::fchmod(fd.get(), mode) != 0) err = errno;
  if (!err) err = write_all(fd.get(), content);
  if (::close(fd.release()) != 0 && !err) err = errno;
  if (err) ::unlinkat(snap, name.c_str(), 0);
  return err;
}

}  // namespace

Result<Swapped> UndoRecorder::swap_in(std::size_t kept, int folder, const std::string& name, std::string_view content,
                                      unsigned mode) {
  if (copies_written_) return Swapped::write_instead;
  Kept& k = kept_[kept];
  const SnapFile& entry = files_[k.entry];
  if (int err = stage_new_file(snap_.get(), entry.backup, content, static_cast<mode_t>(mode & 07777)))
    return fail(std::generic_category().message(err));
  bool swapped = ::renameat2(snap_.get(), entry.backup.c_str(), folder, name.c_str(), RENAME_EXCHANGE) == 0;
  if (swapped) {
    // What came into the snapshot must be the file that was read, still of one link: else (it was
    // replaced, linked or is a link) it goes back, and the file is written the ordinary way.
    struct stat st {};
    if (::fstatat(snap_.get(), entry.backup.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_nlink == 1 && st.st_dev == snap_dev_ && static_cast<std::uint64_t>(st.st_ino) == *entry.inode) {
      k.swapped = true;
      return Swapped::yes;
    }
    if (::renameat2(snap_.get(), entry.backup.c_str(), folder, name.c_str(), RENAME_EXCHANGE) != 0)
      return fail(std::generic_category().message(errno));
  }
  ::unlinkat(snap_.get(), entry.backup.c_str(), 0);
  if (auto written = write_kept_copies(); !written) return fail(written.error());
  return Swapped::write_instead;
}

Result<void> UndoRecorder::write_kept_copies() {
  copies_written_ = true;
  for (Kept& k : kept_) {
    if (k.swapped) continue;
    SnapFile& entry = files_[k.entry];
    if (int err = write_backup(snap_.get(), entry.backup, k.bytes))
      return fail("not changed, because its undo copy could not be made: " + entry.path + ": " +
                  undo_failure_text(err));
    entry.inode.reset();
  }
  rewrite_ = true;
  // The record must name no inode for a copy written from bytes before the file changes.
  return save();
}

bool UndoRecorder::swap_back(std::size_t kept, int folder, const std::string& name) {
  Kept& k = kept_[kept];
  if (!k.swapped) return false;
  if (rename_replacing(snap_.get(), files_[k.entry].backup.c_str(), folder, name.c_str()) != 0) return false;
  k.swapped = false;
  return true;
}

void UndoRecorder::reserve(std::size_t count) {
  // After the manifest on disk is read in, which replaces the entries.
  if (count == 0 || !open()) return;
  files_.reserve(files_.size() + count);
  recorded_.reserve(recorded_.size() + count);
}

Result<void> UndoRecorder::save() {
  if (!opened_ || broken_ || (files_.size() == saved_ && !rewrite_)) return {};
  // A record left with no entries (a call that changed nothing took its own back) is no record.
  const int err = files_.empty() ? (::unlinkat(snap_.get(), kUndoManifestName, 0) == 0 || errno == ENOENT ? 0 : errno)
                                 : write_manifest_at(snap_.get(), undo_manifest_text(files_));
  if (err) {
    keep_unsaved(snapshot_, files_);
    return fail(undo_failure_text(err));
  }
  keep_unsaved(snapshot_, std::nullopt);
  saved_ = files_.size();
  rewrite_ = false;
  return {};
}

void UndoRecorder::discard() {
  if (!opened_ || broken_) return;
  // A swapped file that could not be put back has its only old content there: it stays.
  std::unordered_set<std::size_t> held;
  for (const Kept& k : kept_)
    if (k.swapped) held.insert(k.entry);
  for (std::size_t i = begun_; i < files_.size(); ++i) {
    if (files_[i].existed && !held.contains(i)) ::unlinkat(snap_.get(), files_[i].backup.c_str(), 0);
    recorded_.erase(files_[i].path);
  }
  kept_.clear();
  files_.resize(begun_);
  bytes_ = undo_manifest_text(files_).size();
  if (unsaved_files(snapshot_)) keep_unsaved(snapshot_, files_);
}

Result<void> record_before_change(UndoRecorder& undo, std::string_view call, const std::vector<ChangedFile>& files) {
  undo.reserve(files.size());
  std::string refused;
  for (const auto& file : files) {
    auto added = undo.add(file.path, file.bytes, file.read, file.kept);
    if (added) continue;
    if (!refused.empty()) refused += "; ";
    refused += files.size() == 1 && file.shown == call ? added.error() : file.shown + ": " + added.error();
  }
  if (refused.empty()) {
    (void)undo.save();
    return {};
  }
  undo.discard();
  (void)undo.save();
  return fail(unchanged_without_undo(call, refused));
}

Result<void> snapshot_for_undo(const UndoSnapshot& snapshot, const std::filesystem::path& activity,
                               const std::filesystem::path& path, const FolderLog& log) {
  UndoRecorder recorder(snapshot, activity, log);
  auto added = recorder.add(path.native());
  (void)recorder.save();
  return added;
}

std::expected<std::size_t, int> finish_undo_record(const std::filesystem::path& activity, const UndoSnapshot& snapshot,
                                                   const FolderLog& log) {
  auto unsaved = unsaved_files(snapshot);
  if (!unsaved) return load_undo_manifest(snapshot.dir).size();
  keep_unsaved(snapshot, std::nullopt);
  auto rel = snapshot_rel(activity, snapshot.dir);
  std::optional<UniqueFd> snap;
  if (!rel.empty()) snap = open_own_folder(activity, rel, false, log);
  if (!snap) return std::unexpected(ENOENT);
  if (int err = write_manifest_at(snap->get(), undo_manifest_text(*unsaved))) {
    // An older manifest would undo part of the run and claim the whole: without one, the copies
    // make the snapshot a damaged one.
    const std::string aside = std::string(kUndoManifestName) + ".unsaved";
    // With no manifest to move (the run's first write failed too) and maybe no copy (it only made
    // new files), an empty marker says the same; it needs no room on the disk.
    if (::renameat(snap->get(), kUndoManifestName, snap->get(), aside.c_str()) != 0 && errno == ENOENT)
      UniqueFd(::openat(snap->get(), aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return std::unexpected(err);
  }
  return unsaved->size();
}

unsigned __int128 snapshot_age(std::string_view name) {
  unsigned __int128 value = 0;
  const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
  for (char c : name) {
    if (c < '0' || c > '9') break;
    unsigned digit = static_cast<unsigned>(c - '0');
    if (value > (max - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

namespace {

struct Entry {
  std::string name;
  unsigned __int128 age;
  bool is_folder;
};

// The folder's entries, oldest first (equal ages in listing order); none when it cannot be listed.
std::optional<std::vector<Entry>> entries_by_age(int folder) {
  auto names = entry_names_at(folder);
  if (!names) return std::nullopt;
  std::vector<Entry> entries;
  for (auto& name : *names) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    auto age = snapshot_age(name);
    entries.push_back({std::move(name), age, S_ISDIR(st.st_mode)});
  }
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.age < b.age; });
  return entries;
}

}  // namespace

void prune_undo_snapshots(const std::filesystem::path& root, std::string_view rel, std::size_t keep,
                          const FolderLog& log) {
  auto folder = open_own_folder(root, rel, false, log);
  if (!folder) return;
  auto entries = entries_by_age(folder->get());
  if (!entries) return;
  for (std::size_t i = 0; i + keep < entries->size(); ++i) (void)remove_entry_at(folder->get(), (*entries)[i].name);
}

void remove_undo_snapshot(const std::filesystem::path& activity, const std::filesystem::path& snapshot,
                          const FolderLog& log) {
  auto rel = snapshot_rel(activity, snapshot);
  auto slash = rel.rfind('/');
  if (rel.empty() || slash == std::string::npos) return;
  if (auto folder = open_own_folder(activity, rel.substr(0, slash), false, log))
    (void)remove_entry_at(folder->get(), rel.substr(slash + 1));
}

namespace {

enum class SnapshotUse { restored, empty, damaged };

bool restored_here(const struct stat& backup, const std::filesystem::path& target) {
  UniqueFd folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return folder && restored_copy(backup, folder.get(), target.filename().string());
}

// Restores the snapshot `name` of the undo folder and deletes it. An empty one (no manifest, no
// entries) is deleted; a damaged one is set aside whole. Fails when a restore or the setting aside
// fails, leaving the snapshot where it is.
Result<std::pair<SnapshotUse, std::size_t>> use_snapshot(const std::filesystem::path& dir, int undo,
                                                          const std::string& name, const FolderLog& log) {
  UniqueFd snap(::openat(undo, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!snap) return fail(kNothingToUndo);
  auto manifest = read_manifest_at(snap.get());
  bool damaged = manifest.damaged;
  // Copies without a manifest: a record that could not be written, never an empty one.
  if (manifest.missing) {
    auto names = entry_names_at(snap.get());
    damaged = !names || !names->empty();
  }
  // Every entry is checked before anything is restored: a path that leaves the folder or leads into
  // the program's own records, or a backup the program did not make (a link, not a plain file, a
  // file with another name elsewhere), makes the whole snapshot unusable.
  std::vector<std::filesystem::path> targets;
  const tools::ActivityPaths paths(dir);
  for (const auto& file : manifest.files) {
    if (damaged) break;
    auto target = paths.resolve_writable(file.path);
    if (!target) {
      damaged = true;
      break;
    }
    if (file.existed) {
      // As the restore checks it, which looks again before it links or copies.
      struct stat st {};
      if (::fstatat(snap.get(), file.backup.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // A missing copy is not planted: its restore fails and says so (or, for a file kept by its
        // inode, finds the file never replaced).
        if (errno != ENOENT) damaged = true;
      } else if (file.inode && static_cast<std::uint64_t>(st.st_ino) != *file.inode) {
        // The new content a stopped call left before its swap: the file was never replaced.
      } else if (!S_ISREG(st.st_mode) || (st.st_nlink != 1 && !restored_here(st, *target))) {
        damaged = true;
      }
    }
    targets.push_back(std::move(*target));
  }
  if (damaged) {
    // Its copies may still matter: moved out of the undo folder, not deleted.
    snap.reset();
    if (!set_aside_damaged(dir, undo, name, log)) return fail(kUndoDamaged);
    return std::pair{SnapshotUse::damaged, std::size_t{0}};
  }
  if (manifest.files.empty()) {
    snap.reset();
    (void)remove_entry_at(undo, name);
    return std::pair{SnapshotUse::empty, std::size_t{0}};
  }

  Restorer restorer(snap.get());
  for (std::size_t i = manifest.files.size(); i-- > 0;) {
    const auto& file = manifest.files[i];
    const auto& target = targets[i];
    if (file.existed) {
      if (int err = restorer.restore(file.backup, target, file.inode))
        return fail(file.path + ": " + std::generic_category().message(err));
    } else {
      ::unlink(target.c_str());
    }
  }
  snap.reset();
  (void)remove_entry_at(undo, name);
  return std::pair{SnapshotUse::restored, manifest.files.size()};
}

}  // namespace

Result<std::size_t> agent_undo(AgentState& agent, const std::string& conversation, const std::filesystem::path& dir,
                               const FolderLog& log) {
  if (agent.running.read([&](const RunTable& t) { return t.running.contains(conversation); }))
    return fail(kUndoWhileRunning);
  auto undo = open_own_folder(dir, kUndoRel, false, log);
  if (!undo) return fail(kNothingToUndo);
  auto entries = entries_by_age(undo->get());
  if (!entries) return fail(kNothingToUndo);
  // Newest first; an empty snapshot never takes the click: the one before it is next. A damaged one
  // does: undoing an earlier run in its place would leave the last change and say the opposite.
  for (auto it = entries->rbegin(); it != entries->rend(); ++it) {
    if (!it->is_folder) continue;
    auto used = use_snapshot(dir, undo->get(), it->name, log);
    if (!used) return fail(used.error());
    if (used->first == SnapshotUse::restored) return used->second;
    if (used->first == SnapshotUse::damaged) return fail(kUndoLastDamaged);
  }
  return fail(kNothingToUndo);
}

}  // namespace vornix::agent
