#include "agent/tools/activity_paths.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <vector>

#include "base/utf8.hpp"

namespace vornix::agent::tools {
namespace {

// True when `path` is `base` or lies below it, compared component by component.
bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& base) {
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++p) {
    if (p == path.end() || *p != *b) return false;
  }
  return true;
}

std::filesystem::path normalise(const std::filesystem::path& joined) {
  std::vector<std::filesystem::path> parts;
  std::filesystem::path root = joined.root_path();
  for (const auto& part : joined.relative_path()) {
    if (part == "." || part.empty()) continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  auto out = root;
  for (const auto& part : parts) out /= part;
  return out;
}

}  // namespace

Result<std::filesystem::path> resolve_in_activity(const std::filesystem::path& folder, std::string_view requested) {
  std::string trimmed(utf8::trim(requested));
  if (trimmed.empty()) trimmed = ".";
  std::error_code ec;
  auto base = std::filesystem::canonical(folder, ec);
  if (ec) return fail("activity folder: " + ec.message());

  std::string request = trimmed;
  std::replace(request.begin(), request.end(), '\\', '/');
  std::filesystem::path asked(request);
  auto path = normalise(asked.is_absolute() ? asked : base / asked);

  // The deepest ancestor whose metadata can be read (links followed). A dangling link counts as a
  // missing name: writers replace whatever is at a path by a rename, never write through it.
  std::vector<std::filesystem::path> missing;
  struct stat st;
  while (::stat(path.c_str(), &st) != 0 && path.has_filename() && path.has_parent_path() &&
         path.parent_path() != path) {
    missing.push_back(path.filename());
    path = path.parent_path();
  }
  auto resolved = std::filesystem::canonical(path, ec);
  if (ec) return fail(trimmed + ": " + ec.message());
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) resolved /= *it;
  if (!starts_with_components(resolved, base)) return fail(trimmed + ": outside the activity folder");
  return resolved;
}

std::string relative_display_path(const std::filesystem::path& folder, const std::filesystem::path& path) {
  std::error_code ec;
  auto base = std::filesystem::canonical(folder, ec);
  if (ec) base = folder;
  std::filesystem::path rest = path;
  if (starts_with_components(path, base)) {
    rest.clear();
    auto p = path.begin();
    for (auto b = base.begin(); b != base.end(); ++b) ++p;
    for (; p != path.end(); ++p) rest /= *p;
  }
  std::string text = utf8::decode_lossy(rest.string());
  std::replace(text.begin(), text.end(), '\\', '/');
  // A trailing separator leaves an empty last component.
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text.empty() ? "." : text;
}

}  // namespace vornix::agent::tools
