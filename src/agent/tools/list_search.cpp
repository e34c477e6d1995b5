#include "agent/tools/list_search.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "agent/tools/activity_paths.hpp"
#include "agent/tools/file_text.hpp"
#include "base/utf8.hpp"

namespace vornix::agent::tools {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxDepth = 12;
constexpr std::size_t kMaxListed = 500;
constexpr std::size_t kMaxHits = 200;
constexpr std::size_t kMaxHitChars = 240;

bool skipped_folder(std::string_view name) {
  // ".vornix" holds undo copies, the chat and saved tool outputs: they would flood every result.
  static constexpr std::string_view kSkipped[] = {".venv", "venv",  "node_modules", ".git",  "__pycache__",
                                                  ".cache", ".next", "dist",         "build", ".vornix"};
  return std::find(std::begin(kSkipped), std::end(kSkipped), name) != std::end(kSkipped);
}

void walk_folder(const fs::path& folder, int depth, const std::function<void(const WalkEntry&)>& visit) {
  DIR* d = ::opendir(folder.c_str());
  if (!d) return;
  std::vector<std::pair<std::string, unsigned char>> names;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name, e->d_type);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (auto& [name, type] : names) {
    WalkEntry entry{folder / name, depth, WalkEntry::Kind::other};
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::lstat(entry.path.c_str(), &st) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    entry.kind = type == DT_DIR   ? WalkEntry::Kind::folder
                 : type == DT_LNK ? WalkEntry::Kind::link
                 : type == DT_REG ? WalkEntry::Kind::file
                                  : WalkEntry::Kind::other;
    if (entry.kind == WalkEntry::Kind::folder && skipped_folder(name)) continue;
    visit(entry);
    if (entry.kind == WalkEntry::Kind::folder && depth < kMaxDepth) walk_folder(entry.path, depth + 1, visit);
  }
}

std::string lower_ascii_text(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Unicode lower-casing is not needed for the extension test: extensions the model writes are
// ASCII, and a non-ASCII letter compares as itself on both sides.
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Whether a pattern may behave differently inside a whole file than on one line: text anchors
// (\A, \z) and a switch of the multi-line flag. Such patterns are tested line by line only.
bool needs_line_by_line(std::string_view pattern) {
  if (pattern.find("\\A") != std::string_view::npos || pattern.find("\\z") != std::string_view::npos) return true;
  for (std::size_t at = pattern.find("(?"); at != std::string_view::npos; at = pattern.find("(?", at + 2)) {
    for (std::size_t i = at + 2; i < pattern.size() && pattern[i] != ')' && pattern[i] != ':'; ++i)
      if (pattern[i] == 'm') return true;
  }
  return false;
}

struct FileHits {
  std::size_t total = 0;
  std::vector<std::string> shown;  // "{line}: {text}" (the path is put in front later)
};

class LineSearch {
 public:
  LineSearch(std::string_view pattern) : line_(pattern, quiet()), whole_(nullptr) {
    if (line_.ok() && !needs_line_by_line(pattern)) {
      whole_ = std::make_unique<RE2>("(?m)" + std::string(pattern), quiet());
      if (!whole_->ok()) whole_.reset();
    }
  }
  bool ok() const { return line_.ok(); }
  const std::string& error() const { return line_.error(); }

  FileHits search(std::string_view text) const {
    FileHits hits;
    if (text.empty()) return hits;
    std::string normalised;
    if (whole_) {
      // Lines end at "\n"; a "\r" before it is not part of the line, so "x$" must match "x\r\n".
      if (text.find("\r\n") != std::string_view::npos) {
        normalised.reserve(text.size());
        for (std::size_t i = 0; i < text.size(); ++i)
          if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) normalised += text[i];
        text = normalised;
      }
      // Find where the pattern could match at all, then test just that line on its own (a
      // match across a line break proves nothing); the next search starts at the next line.
      std::size_t pos = 0;
      std::size_t line_no = 1, counted_to = 0;
      while (pos <= text.size()) {
        re2::StringPiece m;
        if (!whole_->Match(text, pos, text.size(), RE2::UNANCHORED, &m, 1)) break;
        std::size_t start = static_cast<std::size_t>(m.data() - text.data());
        if (start >= text.size() && !text.empty() && text.back() == '\n') break;  // no line after a final break
        std::size_t ls = start == 0 ? std::string_view::npos : text.rfind('\n', start - 1);
        ls = ls == std::string_view::npos ? 0 : ls + 1;
        std::size_t le = text.find('\n', start);
        if (le == std::string_view::npos) le = text.size();
        line_no += static_cast<std::size_t>(std::count(text.begin() + static_cast<std::ptrdiff_t>(counted_to),
                                                       text.begin() + static_cast<std::ptrdiff_t>(ls), '\n'));
        counted_to = ls;
        std::string_view line = text.substr(ls, le - ls);
        if (RE2::PartialMatch(line, line_)) add(hits, line_no, line);
        if (le >= text.size()) break;
        pos = le + 1;
      }
      return hits;
    }
    auto lines = text_lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (RE2::PartialMatch(lines[i], line_)) add(hits, i + 1, lines[i]);
    return hits;
  }

 private:
  static RE2::Options quiet() {
    RE2::Options o;
    o.set_log_errors(false);
    return o;
  }
  static void add(FileHits& hits, std::size_t line_no, std::string_view line) {
    ++hits.total;
    if (hits.shown.size() < kMaxHits)
      hits.shown.push_back(std::to_string(line_no) + ": " + std::string(utf8::first_chars(line, kMaxHitChars)));
  }

  RE2 line_;
  std::unique_ptr<RE2> whole_;
};

}  // namespace

void walk_project(const fs::path& start, const std::function<void(const WalkEntry&)>& visit) {
  walk_folder(start, 1, visit);
}

bool glob_passes(std::string_view glob, std::string_view name) {
  glob = utf8::trim(glob);
  if (glob.empty() || glob == "*") return true;
  if (glob.substr(0, 2) == "*.") return ends_with(lower_ascii_text(name), "." + lower_ascii_text(glob.substr(2)));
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

  std::vector<fs::path> files;
  auto consider = [&](const fs::path& file) {
    if (!glob || glob_passes(*glob, utf8::decode_lossy(file.filename().string()))) files.push_back(file);
  };
  struct stat st;
  if (::stat(resolved->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    consider(*resolved);
  } else {
    walk_project(*resolved, [&](const WalkEntry& entry) {
      if (entry.kind == WalkEntry::Kind::file) consider(entry.path);
    });
  }

  // Files are read and searched in parallel; their hits are put together in walker order.
  std::vector<FileHits> found(files.size());
  std::atomic<std::size_t> next{0};
  // Each thread matches with its own compiled copy: RE2 shares its lazily built automaton
  // between threads behind a lock.
  auto work = [&](const LineSearch& mine) {
    for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
      auto text = read_text_file(files[i]);
      if (text) found[i] = mine.search(*text);
    }
  };
  const std::size_t threads =
      std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), 8, files.size() / 8 + 1});
  std::vector<std::jthread> pool;
  for (std::size_t t = 1; t < threads; ++t)
    pool.emplace_back([&] {
      LineSearch mine(pattern);
      work(mine);
    });
  work(search);
  pool.clear();

  std::size_t total = 0;
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < files.size(); ++i) {
    total += found[i].total;
    if (lines.size() >= kMaxHits || found[i].shown.empty()) continue;
    const std::string shown = relative_display_path(dir, files[i]);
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
