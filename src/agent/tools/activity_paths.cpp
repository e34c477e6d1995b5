#include "agent/tools/activity_paths.hpp"

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "base/utf8.hpp"

namespace vornix::agent::tools {

namespace fs = std::filesystem;

namespace {

std::string system_text(const std::error_code& ec) {
  return std::string(std::strerror(ec.value())) + " (os error " + std::to_string(ec.value()) + ")";
}

// "." dropped, ".." takes back the last name (and stays at the root).
fs::path normalised(const fs::path& path) {
  fs::path out = path.root_path();
  std::vector<fs::path> names;
  for (const fs::path& part : path.relative_path()) {
    if (part == "." || part.empty()) continue;
    if (part == "..") {
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(part);
  }
  for (const fs::path& name : names) out /= name;
  return out;
}

// The components of `path` after those of `base`, when `base` is a prefix of it.
bool strip_prefix(const fs::path& path, const fs::path& base, fs::path& rest) {
  auto p = path.begin(), b = base.begin();
  for (; b != base.end(); ++b, ++p) {
    if (b->empty()) continue;  // a trailing separator of the base
    if (p == path.end() || *p != *b) return false;
  }
  rest.clear();
  for (; p != path.end(); ++p)
    if (!p->empty()) rest /= *p;
  return true;
}

}  // namespace

Result<fs::path> resolve_in_activity(const fs::path& dir, std::string_view requested) {
  std::string trimmed(utf8::trim(requested));
  if (trimmed.empty()) trimmed = ".";
  std::error_code ec;
  fs::path folder = fs::canonical(dir, ec);
  if (ec) return fail("activity folder: " + system_text(ec));
  fs::path joined = trimmed.starts_with('/') ? fs::path(trimmed) : folder / trimmed;
  fs::path existing = normalised(joined);
  std::vector<fs::path> missing;
  struct stat st {};
  while (::stat(existing.c_str(), &st) != 0 && existing.has_filename() && existing.has_parent_path() &&
         existing != existing.parent_path()) {
    missing.push_back(existing.filename());
    existing = existing.parent_path();
  }
  fs::path resolved = fs::canonical(existing, ec);
  if (ec) return fail(trimmed + ": " + system_text(ec));
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) resolved /= *it;
  fs::path rest;
  if (!strip_prefix(resolved, folder, rest)) return fail(trimmed + ": outside the activity folder");
  return resolved;
}

std::string relative_display_path(const fs::path& dir, const fs::path& path) {
  std::error_code ec;
  fs::path folder = fs::canonical(dir, ec);
  if (ec) folder = dir;
  fs::path rest;
  std::string text = strip_prefix(path, folder, rest) ? rest.generic_string() : path.generic_string();
  text = utf8::decode_lossy(text);
  for (char& c : text)
    if (c == '\\') c = '/';
  return text.empty() ? "." : text;
}

}  // namespace vornix::agent::tools
