#include "agent/tools/apply_patch.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <unordered_set>

#include "agent/conversation/undo.hpp"
#include "agent/shared/activity_paths.hpp"
#include "agent/tools/file_text.hpp"
#include "base/files.hpp"
#include "base/held_folder.hpp"
#include "base/utf8.hpp"

namespace vornix::agent::tools {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kAdd = "*** Add File: ";
constexpr std::string_view kDelete = "*** Delete File: ";
constexpr std::string_view kUpdate = "*** Update File: ";
constexpr std::string_view kMove = "*** Move to: ";
constexpr std::string_view kEndOfFile = "*** End of File";
constexpr const char* kMinus = "\xE2\x88\x92";  // U+2212
constexpr const char* kArrow = "\xE2\x86\x92";  // U+2192

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

enum class Compare { exact, trailing, both };

std::string_view compared(std::string_view s, Compare mode) {
  switch (mode) {
    case Compare::exact:
      return s;
    case Compare::trailing:
      return utf8::trim_end(s);
    case Compare::both:
      return utf8::trim(s);
  }
  return s;
}

std::optional<std::size_t> find_block(const std::vector<std::string>& lines, const std::vector<std::string>& old,
                                      std::size_t from, Compare mode) {
  for (std::size_t p = from; p + old.size() <= lines.size(); ++p) {
    bool same = true;
    for (std::size_t j = 0; j < old.size() && same; ++j) same = compared(lines[p + j], mode) == compared(old[j], mode);
    if (same) return p;
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<PatchOp>> parse_patch(std::string_view patch) {
  if (utf8::trim(patch).empty()) return fail("patch is required");
  auto lines = text_lines(patch);
  std::size_t i = 0;
  while (i < lines.size() && (utf8::trim(lines[i]).empty() || utf8::trim(lines[i]) == "*** Begin Patch")) ++i;
  std::vector<PatchOp> ops;
  ops.reserve(static_cast<std::size_t>(std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end(),
                                                     [](std::string_view line) { return starts_with(line, "*** "); })));
  while (i < lines.size()) {
    std::string_view t = utf8::trim_end(lines[i]);
    if (t == "*** End Patch") break;
    ++i;
    if (t.empty()) continue;
    if (starts_with(t, kAdd)) {
      PatchOp op{PatchOp::Kind::add, std::string(utf8::trim(t.substr(kAdd.size()))), {}, {}, {}};
      for (; i < lines.size() && !starts_with(lines[i], "*** "); ++i) {
        std::string_view line = lines[i];
        if (!line.empty() && line.front() == '+') line.remove_prefix(1);
        op.lines.emplace_back(line);
      }
      ops.push_back(std::move(op));
    } else if (starts_with(t, kDelete)) {
      ops.push_back(PatchOp{PatchOp::Kind::remove, std::string(utf8::trim(t.substr(kDelete.size()))), {}, {}, {}});
    } else if (starts_with(t, kUpdate)) {
      std::string_view rest = t.substr(kUpdate.size());
      PatchOp op{PatchOp::Kind::update, std::string(utf8::trim(rest)), {}, {}, {}};
      for (; i < lines.size(); ++i) {
        std::string_view u = utf8::trim_end(lines[i]);
        if (starts_with(u, kMove)) {
          op.move_to = std::string(utf8::trim(u.substr(kMove.size())));
        } else if (u == kEndOfFile) {
          if (!op.hunks.empty()) op.hunks.back().end_of_file = true;
        } else if (starts_with(u, "*** ")) {
          break;
        } else if (starts_with(u, "@@")) {
          Hunk hunk;
          auto anchor = utf8::trim(u.substr(2));
          if (!anchor.empty()) hunk.anchor = std::string(anchor);
          op.hunks.push_back(std::move(hunk));
        } else {
          HunkLine line;
          if (!u.empty()) {
            switch (u.front()) {
              case ' ':
                line.kind = HunkLine::Kind::context;
                break;
              case '+':
                line.kind = HunkLine::Kind::added;
                break;
              case '-':
                line.kind = HunkLine::Kind::removed;
                break;
              default:
                return fail("apply_patch: a hunk line must start with ' ', '+' or '-': " + std::string(u));
            }
            line.text = std::string(u.substr(1));
          }
          if (op.hunks.empty()) op.hunks.emplace_back();
          op.hunks.back().lines.push_back(std::move(line));
        }
      }
      if (op.hunks.empty() && !op.move_to) return fail("apply_patch: '" + std::string(rest) + "' has no hunks");
      ops.push_back(std::move(op));
    } else {
      return fail("apply_patch: expected '*** Update File:', '*** Add File:' or '*** Delete File:', got: " +
                  std::string(t));
    }
  }
  if (ops.empty())
    return fail("apply_patch: the patch has no file sections (*** Update File: / *** Add File: / *** Delete File:)");
  return ops;
}

FileLines split_file_lines(std::string_view text) {
  FileLines out;
  if (text.find("\r\n") != std::string_view::npos) out.ending = "\r\n";
  std::size_t pos = 0;
  while (true) {
    auto nl = text.find('\n', pos);
    std::string_view piece = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    while (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    if (nl == std::string_view::npos) {
      if (piece.empty() && pos == text.size()) {
        out.final_break = true;
      } else {
        out.lines.emplace_back(piece);
      }
      break;
    }
    out.lines.emplace_back(piece);
    pos = nl + 1;
  }
  return out;
}

Result<std::string> apply_hunks(std::string_view path, std::string_view text, const std::vector<Hunk>& hunks) {
  FileLines file = split_file_lines(text);
  auto& lines = file.lines;
  std::size_t cursor = 0;
  for (std::size_t n = 0; n < hunks.size(); ++n) {
    const Hunk& hunk = hunks[n];
    std::vector<std::string> old, fresh;
    for (const auto& line : hunk.lines) {
      if (line.kind != HunkLine::Kind::added) old.push_back(line.text);
      if (line.kind != HunkLine::Kind::removed) fresh.push_back(line.text);
    }
    std::size_t start = cursor;
    if (hunk.anchor) {
      auto is_anchor = [&](const std::string& line) { return utf8::trim(line) == *hunk.anchor; };
      auto at = std::find_if(lines.begin() + static_cast<std::ptrdiff_t>(std::min(cursor, lines.size())), lines.end(),
                             is_anchor);
      if (at == lines.end()) {
        at = std::find_if(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(cursor, lines.size())),
                          is_anchor);
        if (at == lines.begin() + static_cast<std::ptrdiff_t>(std::min(cursor, lines.size()))) at = lines.end();
      }
      if (at != lines.end()) start = static_cast<std::size_t>(at - lines.begin());
    }
    std::optional<std::size_t> place;
    if (old.empty()) {
      place = hunk.end_of_file ? lines.size() : std::min(start, lines.size());
    } else {
      for (Compare mode : {Compare::exact, Compare::trailing, Compare::both}) {
        if ((place = find_block(lines, old, start, mode))) break;
        if ((place = find_block(lines, old, 0, mode))) break;
      }
    }
    if (!place) {
      std::string shown;
      for (std::size_t j = 0; j < old.size() && j < 4; ++j) shown += (j ? "\n  " : "  ") + old[j];
      return fail(std::string(path) + ": apply_patch: hunk " + std::to_string(n + 1) +
                  " does not match the file (copy the context lines exactly from read_file):\n" + shown);
    }
    auto at = lines.begin() + static_cast<std::ptrdiff_t>(*place);
    at = lines.erase(at, at + static_cast<std::ptrdiff_t>(old.size()));
    lines.insert(at, fresh.begin(), fresh.end());
    cursor = *place + fresh.size();
  }
  std::string out;
  for (std::size_t j = 0; j < lines.size(); ++j) {
    if (j) out += file.ending;
    out += lines[j];
  }
  if (file.final_break && !lines.empty()) out += file.ending;
  return out;
}

namespace {

struct Planned {
  bool write = true;  // else a delete
  std::string path;   // as ActivityPaths::resolve_text makes it
  std::string display;
  std::string content;
  bool was_missing = false;  // nothing was there when the call was planned
  // The file's bytes when the planning read them whole and the write keeps the file in place.
  std::optional<std::string> before;
  std::optional<unsigned> mode;  // its permission bits, as the planning read it
  // With `before`: the file that was read, when it is a regular file of one link (it can be kept
  // as its own undo copy).
  std::optional<ReadFile> read;
};

// What the folder holds for one path (by its resolved text) as far as the planning has got:
// nothing planned yet (absent from the map), the planned change that writes it (its index), or
// planned away (none). Paths stay text, never fs::path, whose copies each carry a list of their
// components: a patch names thousands.
using Overlay = std::unordered_map<std::string, std::optional<std::size_t>>;

bool exists_on_disk(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The folder of an absolute path as ActivityPaths::resolve_text makes it ("/" at the top).
std::string parent_folder(const std::string& path) {
  const auto slash = path.rfind('/');
  return path.substr(0, slash == 0 || slash == std::string::npos ? 1 : slash);
}

// The folder of `path` held open in `held` and the name there; the whole path when the folder
// cannot be opened.
std::pair<int, std::string> in_folder(HeldFolder& held, const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {AT_FDCWD, path};
  const int fd = held.open(slash == 0 ? std::string_view("/") : std::string_view(path).substr(0, slash));
  if (fd < 0) return {AT_FDCWD, path};
  return {fd, path.substr(slash + 1)};
}

constexpr std::size_t kNotKept = static_cast<std::size_t>(-1);

// The state of one path before the call changed it, to put back when a later write fails.
struct Original {
  std::string path;
  const std::string* bytes = nullptr;  // none: nothing was there
  std::optional<std::string> read;     // the bytes, when the planning did not hold them
  mode_t mode = 0644;                  // 0: the file's own, kept by the write back
  std::size_t kept = kNotKept;         // the old file is the undo copy (UndoRecorder::swap_in)
};

class Writer {
 public:
  explicit Writer(UndoRecorder undo) : undo_(std::move(undo)) {}

  // Records every path before the first change. A file whose undo copy cannot be made keeps the
  // whole call from changing anything: the failure names each such file.
  Result<void> record(const std::vector<Planned>& changes) {
    std::vector<ChangedFile> files;
    files.reserve(changes.size());
    originals_.reserve(changes.size());
    kept_.assign(changes.size(), kNotKept);
    // A file the planning read is copied from those bytes, not read again, or kept as its own copy.
    for (std::size_t i = 0; i < changes.size(); ++i) {
      const auto& change = changes[i];
      files.push_back({change.path, change.display,
                       change.before ? std::optional<std::string_view>(*change.before) : std::nullopt, change.read,
                       &kept_[i]});
    }
    return record_before_change(undo_, "apply_patch", files);
  }

  // The change `index` of those recorded.
  Result<void> run(const Planned& change, std::size_t index) {
    remember(change, kept_[index]);
    if (change.write) {
      if (auto made = make_folders(parent_folder(change.path)); !made)
        return fail(change.display + ": " + made.error());
      const auto [folder, name] = in_folder(held_, change.path);
      if (kept_[index] != kNotKept) {
        auto swapped = undo_.swap_in(kept_[index], folder, name, change.content, change.mode.value_or(0644));
        if (!swapped) return fail(change.display + ": " + swapped.error());
        if (*swapped == Swapped::yes) return {};
      }
      if (auto written = replace_file_content_at(folder, name, change.content, change.mode); !written)
        return fail(change.display + ": " + written.error());
    } else {
      const auto [folder, name] = in_folder(held_, change.path);
      if (::unlinkat(folder, name.c_str(), 0) != 0) return fail(change.display + ": " + system_error_text(errno));
    }
    return {};
  }

  // Puts back every file the call touched and removes the folders it made, newest first; the
  // record forgets them, so a call that changed nothing offers nothing to undo.
  // The files first, so that a record that still names them (should the process die here)
  // restores no more than the old content.
  void roll_back() {
    for (auto it = originals_.rbegin(); it != originals_.rend(); ++it) {
      if (it->kept != kNotKept) {
        // A swapped file's old self is in the snapshot: moved back, nothing written.
        const auto [folder, name] = in_folder(held_, it->path);
        if (undo_.swap_back(it->kept, folder, name)) continue;
      }
      const std::string* bytes = it->bytes ? it->bytes : it->read ? &*it->read : nullptr;
      if (!bytes) {
        ::unlink(it->path.c_str());
      } else if (replace_file_content(it->path, *bytes) && it->mode != 0) {
        ::chmod(it->path.c_str(), it->mode);
      }
    }
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) ::rmdir(it->c_str());
    undo_.discard();
    (void)undo_.save();
  }

 private:
  void remember(const Planned& change, std::size_t kept) {
    const std::string& path = change.path;
    if (!remembered_.insert(path).second) return;
    Original& o = originals_.emplace_back();
    o.path = path;
    o.kept = kept;
    if (change.before) {
      // Written back in place, the file keeps its mode.
      o.bytes = &*change.before;
      o.mode = 0;
      return;
    }
    struct stat st;
    // Looked at before it is opened: a device or a FIFO is never read.
    if (!change.was_missing && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (auto bytes = read_file_bytes(path)) {
        o.read = std::move(*bytes);
        o.mode = st.st_mode & 07777;
      }
    }
  }

  Result<void> make_folders(const std::string& folder) {
    if (folders_.contains(folder)) return {};
    std::vector<std::string> missing;
    for (std::string p = folder; p.size() > 1 && !exists_on_disk(p); p = parent_folder(p)) missing.push_back(p);
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      if (::mkdir(it->c_str(), 0777) != 0) return fail(system_error_text(errno));
      made_.push_back(*it);
    }
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(system_error_text(ENOTDIR));
    folders_.insert(folder);
    return {};
  }

  UndoRecorder undo_;
  std::vector<std::size_t> kept_;  // per change, as UndoRecorder::add gave it
  std::vector<Original> originals_;
  std::unordered_set<std::string> remembered_;
  std::vector<std::string> made_;
  std::unordered_set<std::string> folders_;  // known to be folders
  HeldFolder held_;
};

}  // namespace

Result<std::string> apply_patch(const fs::path& dir, const UndoSnapshot& undo_dir, std::string_view patch,
                                const FolderLog& log) {
  auto ops = parse_patch(patch);
  if (!ops) return fail(ops.error());

  // Each section sees what the sections before it leave.
  Overlay overlay;
  overlay.reserve(ops->size());
  std::vector<Planned> changes;
  changes.reserve(ops->size());
  // What the planning has for a file so far: none when nothing, nullptr when planned away, else its content.
  auto planned_content = [&](const std::string& p) -> std::optional<const std::string*> {
    auto it = overlay.find(p);
    if (it == overlay.end()) return std::nullopt;
    return it->second ? &changes[*it->second].content : nullptr;
  };
  auto plan_write = [&](Planned change) {
    overlay[change.path] = changes.size();
    changes.push_back(std::move(change));
  };
  // The answer's summary, written as the planning goes.
  std::string out = "Applied patch: ";
  auto summary = [&, first = true](std::initializer_list<std::string_view> parts) mutable {
    if (!first) out += "; ";
    first = false;
    for (auto part : parts) out += part;
  };
  const ActivityPaths paths(dir);
  HeldFolder reading;
  for (const PatchOp& op : *ops) {
    auto resolved = paths.resolve_writable_text(op.path);
    if (!resolved) return fail(resolved.error());
    const auto planned = planned_content(*resolved);
    if (op.kind == PatchOp::Kind::add) {
      bool exists = planned ? *planned != nullptr : exists_on_disk(*resolved);
      if (exists) return fail(op.path + ": already exists (use *** Update File: to change it)");
      std::string content;
      for (const auto& line : op.lines) content += line + "\n";
      if (op.lines.empty()) content = "\n";
      plan_write({true, std::move(*resolved), op.path, std::move(content), !planned});
      summary({"added ", op.path, " (", std::to_string(op.lines.size()), " lines)"});
      continue;
    }
    if (op.kind == PatchOp::Kind::remove) {
      struct stat st;
      bool is_file = planned ? *planned != nullptr : ::stat(resolved->c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
      if (!is_file) return fail(op.path + ": not a file");
      overlay[*resolved] = std::nullopt;
      changes.push_back({false, std::move(*resolved), op.path, {}});
      summary({"deleted ", op.path});
      continue;
    }
    std::string text;
    std::optional<std::string> before;
    std::optional<unsigned> mode;
    std::optional<ReadFile> file;
    if (planned) {
      if (!*planned) return fail(op.path + ": " + system_error_text(ENOENT));
      text = **planned;
    } else {
      const auto [folder, name] = in_folder(reading, *resolved);
      struct stat seen {};
      auto read = read_text_file_at(folder, name.c_str(), &mode.emplace(), &seen);
      if (!read) return fail(op.path + ": " + read.error());
      text = std::move(*read);
      // Without a replacement character the text is the file's bytes: no need to read it again.
      if (text.find("\xEF\xBF\xBD") == std::string::npos) {
        before = text;
        if (S_ISREG(seen.st_mode) && seen.st_nlink == 1) file = ReadFile{seen.st_dev, seen.st_ino};
      }
    }
    auto updated = apply_hunks(op.path, text, op.hunks);
    if (!updated) return fail(updated.error());
    std::size_t added = 0, removed = 0;
    for (const auto& hunk : op.hunks)
      for (const auto& line : hunk.lines) {
        added += line.kind == HunkLine::Kind::added;
        removed += line.kind == HunkLine::Kind::removed;
      }
    const std::string counts = " (+" + std::to_string(added) + " " + kMinus + std::to_string(removed) + ")";
    if (!op.move_to) {
      plan_write({true, std::move(*resolved), op.path, std::move(*updated), false, std::move(before), mode, file});
      summary({"updated ", op.path, counts});
      continue;
    }
    auto target = paths.resolve_writable_text(*op.move_to);
    if (!target) return fail(target.error());
    const auto target_planned = planned_content(*target);
    std::error_code ec;
    if (!target_planned && fs::is_directory(*target, ec)) return fail(*op.move_to + ": is a folder");
    // The target is written before the source goes, so a failed write never loses the file.
    const bool same = *target == *resolved;
    plan_write({true, std::move(*target), *op.move_to, std::move(*updated)});
    if (!same) {
      overlay[*resolved] = std::nullopt;
      changes.push_back({false, std::move(*resolved), op.path, {}});
    }
    summary({"deleted ", op.path});
    summary({"moved ", op.path, " ", kArrow, " ", *op.move_to, counts});
  }

  Writer writer(UndoRecorder(undo_dir, dir, log));
  Result<void> done = writer.record(changes);
  if (!done) return fail(done.error());
  for (std::size_t i = 0; i < changes.size(); ++i)
    if (!(done = writer.run(changes[i], i))) break;
  if (!done) {
    writer.roll_back();
    return fail(done.error());
  }
  return out;
}

}  // namespace vornix::agent::tools
