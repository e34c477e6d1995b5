#include "agent/tools/list_search.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "agent/shared/activity_paths.hpp"
#include "agent/tools/file_text.hpp"
#include "agent/tools/line_search.hpp"
#include "base/ascii.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"

namespace vornix::agent::tools {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxDepth = 12;
constexpr std::size_t kMaxListed = 500;
constexpr std::size_t kMaxHits = 200;
// A file named by its folder's place in the list of folders, or by its whole path.
constexpr std::size_t kWholePath = static_cast<std::size_t>(-1);
struct FileRef {
  std::size_t folder;
  std::string name;
};
// Files of one folder searched by one thread in a row.
constexpr std::size_t kChunkFiles = 32;
constexpr std::size_t kNotDone = static_cast<std::size_t>(-1);

bool skipped_folder(std::string_view name) {
  // ".vornix" holds undo copies, the chat and saved tool outputs: they would flood every result.
  static constexpr std::string_view kSkipped[] = {".venv", "venv",  "node_modules", ".git",  "__pycache__",
                                                  ".cache", ".next", "dist",         "build", ".vornix"};
  return std::find(std::begin(kSkipped), std::end(kSkipped), name) != std::end(kSkipped);
}

struct FolderEntry {
  std::string name;
  WalkEntry::Kind kind;
};

// The entries of one folder that the walker reports, sorted by name (bytes).
std::vector<FolderEntry> read_folder(const fs::path& folder) {
  std::vector<FolderEntry> entries;
  DIR* d = ::opendir(folder.c_str());
  if (!d) return entries;
  std::vector<std::pair<std::string, unsigned char>> names;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name, e->d_type);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (auto& [name, type] : names) {
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::lstat((folder / name).c_str(), &st) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    const auto kind = type == DT_DIR   ? WalkEntry::Kind::folder
                      : type == DT_LNK ? WalkEntry::Kind::link
                      : type == DT_REG ? WalkEntry::Kind::file
                                       : WalkEntry::Kind::other;
    if (kind == WalkEntry::Kind::folder && skipped_folder(name)) continue;
    entries.push_back({std::move(name), kind});
  }
  return entries;
}

// Calls visit(folder, name, kind, depth) for each entry below `folder`, depth first in name order.
template <typename Visit>
void walk_folder(const fs::path& folder, int depth, Visit& visit) {
  for (const auto& [name, kind] : read_folder(folder)) {
    visit(folder, name, kind, depth);
    if (kind == WalkEntry::Kind::folder && depth < kMaxDepth) walk_folder(folder / name, depth + 1, visit);
  }
}

// The same walk with the folders read by `threads` threads at once: the whole tree is read first,
// then visited in the same order as walk_folder.
template <typename Visit>
void walk_folder_parallel(const fs::path& start, std::size_t threads, Visit& visit) {
  struct Node {
    fs::path path;
    int depth;
    std::vector<FolderEntry> entries;
    std::vector<std::unique_ptr<Node>> subfolders;  // the entered folders among the entries, in order
  };
  Node root{start, 1, {}, {}};
  std::mutex lock;
  std::condition_variable more;
  std::vector<Node*> to_read{&root};
  std::size_t unread = 1;  // queued or being read
  auto work = [&] {
    std::unique_lock held(lock);
    while (true) {
      more.wait(held, [&] { return !to_read.empty() || unread == 0; });
      if (to_read.empty()) return;
      Node* node = to_read.back();
      to_read.pop_back();
      held.unlock();
      node->entries = read_folder(node->path);
      if (node->depth < kMaxDepth)
        for (const auto& entry : node->entries)
          if (entry.kind == WalkEntry::Kind::folder)
            node->subfolders.push_back(std::make_unique<Node>(Node{node->path / entry.name, node->depth + 1, {}, {}}));
      held.lock();
      for (auto& sub : node->subfolders) to_read.push_back(sub.get());
      unread += node->subfolders.size();
      --unread;
      // Wake as many threads as there are new folders (all of them when the walk is over).
      if (unread == 0 || node->subfolders.size() > 1) {
        more.notify_all();
      } else if (!node->subfolders.empty()) {
        more.notify_one();
      }
    }
  };
  {
    std::vector<std::jthread> pool;
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
  }
  auto visit_node = [&](auto& self, const Node& node) -> void {
    std::size_t sub = 0;
    for (const auto& [name, kind] : node.entries) {
      visit(node.path, name, kind, node.depth);
      if (kind == WalkEntry::Kind::folder && node.depth < kMaxDepth) self(self, *node.subfolders[sub++]);
    }
  };
  visit_node(visit_node, root);
}

// Unicode lower-casing is not needed for the extension test: extensions the model writes are
// ASCII, and a non-ASCII letter compares as itself on both sides.
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

void walk_project(const fs::path& start, const std::function<void(const WalkEntry&)>& visit) {
  auto each = [&](const fs::path& folder, const std::string& name, WalkEntry::Kind kind, int depth) {
    visit(WalkEntry{folder / name, depth, kind});
  };
  walk_folder(start, 1, each);
}

bool glob_passes(std::string_view glob, std::string_view name) {
  glob = utf8::trim(glob);
  if (glob.empty() || glob == "*") return true;
  if (glob.substr(0, 2) == "*.") return ends_with(ascii_lower(name), "." + ascii_lower(glob.substr(2)));
  while (!glob.empty() && glob.front() == '*') glob.remove_prefix(1);
  while (!glob.empty() && glob.back() == '*') glob.remove_suffix(1);
  return name.find(glob) != std::string_view::npos;
}

Result<std::string> list_files(const fs::path& dir, std::string_view path) {
  auto resolved = resolve_in_activity(dir, path);
  if (!resolved) return fail(resolved.error());
  struct stat st;
  if (::stat(resolved->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(std::string(path) + ": not a folder");
  std::string out;
  std::size_t listed = 0, more = 0;
  walk_project(*resolved, [&](const WalkEntry& entry) {
    if (listed >= kMaxListed) {
      ++more;
      return;
    }
    if (listed++) out += '\n';
    out += relative_display_path(dir, entry.path);
    if (entry.kind == WalkEntry::Kind::folder) out += '/';
  });
  if (listed == 0) return std::string("(empty)");
  if (more) out += "\n(+" + std::to_string(more) + " more)";
  return out;
}

Result<std::string> search_files(const fs::path& dir, std::string_view pattern, std::string_view path,
                                 const std::optional<std::string>& glob) {
  LineSearch search(pattern);
  if (!search.ok()) return fail("bad pattern: " + search.error());
  auto resolved = resolve_in_activity(dir, path);
  if (!resolved) return fail(resolved.error());

  // The files in walker order, each named within its folder so that it is opened from there
  // (one short lookup instead of its whole path, twice).
  const std::size_t threads = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), 8);
  std::vector<fs::path> folders;
  std::vector<FileRef> files;
  auto passes = [&](const std::string& name) { return !glob || glob_passes(*glob, utf8::decode_lossy(name)); };
  struct stat st;
  if (::stat(resolved->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    if (passes(resolved->filename().string())) files.push_back({kWholePath, resolved->string()});
  } else {
    auto each = [&](const fs::path& folder, const std::string& name, WalkEntry::Kind kind, int) {
      if (kind != WalkEntry::Kind::file || !passes(name)) return;
      if (folders.empty() || folders.back().native() != folder.native()) folders.push_back(folder);
      files.push_back({folders.size() - 1, name});
    };
    walk_folder_parallel(*resolved, threads, each);
  }
  auto full_path = [&](const FileRef& f) {
    return f.folder == kWholePath ? fs::path(f.name) : folders[f.folder] / f.name;
  };

  // Files are read and searched in parallel, a few of one folder at a time; their hits are put
  // together in walker order. Once the files before those still to do hold all the hit lines
  // shown, later files are only counted.
  std::vector<std::pair<std::size_t, std::size_t>> chunks;
  for (std::size_t i = 0; i < files.size();) {
    std::size_t end = i + 1;
    while (end < files.size() && end - i < kChunkFiles && files[end].folder == files[i].folder) ++end;
    chunks.emplace_back(i, end);
    i = end;
  }
  std::vector<FileHits> found(files.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> enough{false};
  std::mutex order_lock;
  std::vector<std::size_t> chunk_shown(chunks.size(), kNotDone);
  std::size_t done_before = 0, shown_before = 0;  // chunks done in order from the first, their hit lines
  auto work = [&](const LineSearch& mine) {
    std::string bytes;
    for (std::size_t c; (c = next.fetch_add(1)) < chunks.size();) {
      const auto [begin, end] = chunks[c];
      const std::size_t keep = enough.load(std::memory_order_relaxed) ? 0 : kMaxHits;
      // A lone file is opened by its whole path: opening its folder first costs more.
      const bool alone = end - begin == 1;
      UniqueFd folder;
      if (!alone) folder = UniqueFd(::open(folders[files[begin].folder].c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      std::size_t shown = 0;
      if (alone || folder)
        for (std::size_t i = begin; i < end; ++i) {
          const bool walked = files[i].folder != kWholePath;
          const std::string whole = alone && walked ? full_path(files[i]).string() : std::string();
          const char* name = !alone ? files[i].name.c_str() : walked ? whole.c_str() : files[i].name.c_str();
          if (!read_text_bytes(alone ? AT_FDCWD : folder.get(), name, bytes, walked)) continue;
          found[i] = mine.search(bytes, keep);
          shown += found[i].shown.size();
        }
      if (enough.load(std::memory_order_relaxed)) continue;
      std::lock_guard lock(order_lock);
      chunk_shown[c] = shown;
      while (done_before < chunks.size() && chunk_shown[done_before] != kNotDone)
        shown_before += chunk_shown[done_before++];
      if (shown_before >= kMaxHits) enough.store(true, std::memory_order_relaxed);
    }
  };
  std::vector<std::jthread> pool;
  for (std::size_t t = 1; t < std::min(threads, chunks.size()); ++t)
    pool.emplace_back([&] { work(LineSearch(search)); });
  work(search);
  pool.clear();

  std::size_t total = 0;
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < files.size(); ++i) {
    total += found[i].total;
    if (lines.size() >= kMaxHits || found[i].shown.empty()) continue;
    const std::string shown = relative_display_path(dir, full_path(files[i]));
    for (const auto& hit : found[i].shown) {
      if (lines.size() >= kMaxHits) break;
      lines.push_back(shown + ":" + hit);
    }
  }
  if (total == 0) return std::string("No matches.");
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  if (total > lines.size())
    out += "\n(" + std::to_string(total) + " matches in all; showing " + std::to_string(lines.size()) + ")";
  return out;
}

}  // namespace vornix::agent::tools
