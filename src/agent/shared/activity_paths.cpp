#include "agent/shared/activity_paths.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <system_error>
#include <vector>

#include "base/files.hpp"
#include "base/utf8.hpp"

namespace vornix::agent::tools {
namespace {

// As many link hops as the kernel allows before it gives up (ELOOP).
constexpr int kMaxLinkHops = 40;

// True when `path` is `base` or lies below it, compared component by component.
bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

// The names of a path in order; "/" is the only separator ("\" is part of a name here).
void push_names(std::deque<std::string>& out, std::string_view text, bool front) {
  const std::vector<std::string> names = slash_names(text);
  if (front) {
    out.insert(out.begin(), names.begin(), names.end());
  } else {
    out.insert(out.end(), names.begin(), names.end());
  }
}

// The folder above `path` ("/" for a name at the top), as parent_path() gives for the paths
// walked below: absolute, with no "." or ".." and no doubled or trailing "/".
void drop_last_name(std::string& path) {
  const auto slash = path.rfind('/');
  path.resize(slash == 0 || slash == std::string::npos ? 1 : slash);
}

void append_name(std::string& path, std::string_view name) {
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
}

// Walks the names from `current` (a real folder with no link on its way) like the kernel does:
// every link on the way, live or dangling, is replaced by its target, so the path that comes out is
// the one a later open or rename touches. Names past the first one that cannot be looked up are
// kept as they are (".." there drops the name before it). Folders found real are kept in `folders`
// and not looked at again. Paths stay text: a patch resolves thousands, and each fs::path carries a
// list of its components.
Result<std::string> physical_path(std::string current, std::deque<std::string> names, const std::string& shown,
                                  std::unordered_set<std::string>& folders) {
  std::vector<std::string> missing;
  int hops = 0;
  std::string next;
  while (!names.empty()) {
    std::string name = std::move(names.front());
    names.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (!missing.empty()) {
        missing.pop_back();
      } else {
        drop_last_name(current);
      }
      continue;
    }
    if (!missing.empty()) {
      missing.push_back(std::move(name));
      continue;
    }
    next = current;
    append_name(next, name);
    if (folders.contains(next)) {
      current.swap(next);
      continue;
    }
    struct stat st;
    if (::lstat(next.c_str(), &st) != 0) {
      missing.push_back(std::move(name));
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++hops > kMaxLinkHops) return fail(shown + ": " + std::generic_category().message(ELOOP));
      std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 0) + 256, '\0');
      ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
      if (n < 0) return fail(shown + ": " + std::generic_category().message(errno));
      target.resize(static_cast<std::size_t>(n));
      if (!target.empty() && target.front() == '/') current = "/";
      push_names(names, target, true);
      continue;
    }
    if (S_ISDIR(st.st_mode)) folders.insert(next);
    current.swap(next);
  }
  for (const auto& name : missing) append_name(current, name);
  return current;
}

// True when the text `path` is `base` or lies below it; both as physical_path makes them.
bool starts_with_folder(std::string_view path, std::string_view base) {
  if (!path.starts_with(base)) return false;
  return path.size() == base.size() || base.ends_with('/') || path[base.size()] == '/';
}

}  // namespace

ActivityPaths::ActivityPaths(std::filesystem::path folder) : folder_(std::move(folder)) {
  std::error_code ec;
  base_ = std::filesystem::canonical(folder_, ec);
  if (ec) {
    base_.clear();
    base_error_ = ec.message();
  }
}

Result<std::string> ActivityPaths::resolve_text(std::string_view requested) const {
  std::string trimmed(utf8::trim(requested));
  if (trimmed.empty()) trimmed = ".";
  // The kernel would stop reading the path at the NUL and act on its first part.
  if (trimmed.find('\0') != std::string::npos) return fail(trimmed + ": a path cannot contain a NUL character");
  if (base_.empty()) return fail("activity folder: " + base_error_);

  std::deque<std::string> names;
  push_names(names, trimmed, false);
  // The canonical folder has no link on its way: a relative path is walked from there.
  auto resolved =
      physical_path(trimmed.front() == '/' ? std::string("/") : base_.native(), std::move(names), trimmed, folders_);
  if (!resolved) return resolved;
  if (!starts_with_folder(*resolved, base_.native())) return fail(trimmed + ": outside the activity folder");
  return resolved;
}

Result<std::string> ActivityPaths::resolve_writable_text(std::string_view requested) const {
  auto resolved = resolve_text(requested);
  if (!resolved) return resolved;
  // Checked on the resolved path, so a link into ".vornix" is caught as well.
  if (in_program_records(display(*resolved))) {
    std::string shown(utf8::trim(requested));
    if (shown.empty()) shown = ".";
    return fail(shown + ": not into .vornix/ \xE2\x80\x94 that is Vornix's own (it can be read, never written); write "
                        "the app's files where its code is (src/, data/ \xE2\x80\xA6).");
  }
  return resolved;
}

Result<std::filesystem::path> ActivityPaths::resolve(std::string_view requested) const {
  auto resolved = resolve_text(requested);
  if (!resolved) return fail(resolved.error());
  return std::filesystem::path(std::move(*resolved));
}

Result<std::filesystem::path> ActivityPaths::resolve_writable(std::string_view requested) const {
  auto resolved = resolve_writable_text(requested);
  if (!resolved) return fail(resolved.error());
  return std::filesystem::path(std::move(*resolved));
}

std::string ActivityPaths::display(const std::filesystem::path& path) const {
  const auto& base = base_.empty() ? folder_ : base_;
  // A path as resolve_text makes it (no "//", no trailing "/") needs no list of components.
  const std::string_view text = path.native(), folder = base.native();
  if (!folder.empty() && folder.back() != '/' && text.size() > folder.size() + 1 && text.starts_with(folder) &&
      text[folder.size()] == '/' && text.back() != '/' && text.find("//", folder.size()) == std::string_view::npos)
    return utf8::decode_lossy(text.substr(folder.size() + 1));
  std::filesystem::path rest = path;
  if (starts_with_components(path, base)) {
    rest.clear();
    auto p = path.begin();
    for (auto b = base.begin(); b != base.end(); ++b) ++p;
    for (; p != path.end(); ++p) rest /= *p;
  }
  // "\" is an ordinary name character on this system and stays as it is.
  std::string text_rest = utf8::decode_lossy(rest.string());
  // A trailing separator leaves an empty last component.
  while (text_rest.size() > 1 && text_rest.back() == '/') text_rest.pop_back();
  return text_rest.empty() ? "." : text_rest;
}

Result<std::filesystem::path> resolve_in_activity(const std::filesystem::path& folder, std::string_view requested) {
  return ActivityPaths(folder).resolve(requested);
}

bool in_program_records(std::string_view display_path) {
  return display_path == ".vornix" || display_path.starts_with(".vornix/");
}

Result<std::filesystem::path> resolve_writable_in_activity(const std::filesystem::path& folder,
                                                           std::string_view requested) {
  return ActivityPaths(folder).resolve_writable(requested);
}

std::string relative_display_path(const std::filesystem::path& folder, const std::filesystem::path& path) {
  return ActivityPaths(folder).display(path);
}

}  // namespace vornix::agent::tools
