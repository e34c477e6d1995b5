/*
 * Decides which folder of an activity to run or serve, by looking at the folder itself and then
 * its direct subfolders. Candidates are listed in order of preference, and the first one with a
 * usable script or an index.html settles the answer. Nothing is cached, so each call reads the
 * disk again. Unreadable folders or files count as having nothing to offer and raise no error.
 */
#include "dev/preview_roots.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "base/files.hpp"
#include "base/utf8.hpp"

namespace vornix::dev {
namespace fs = std::filesystem;
namespace {

// The "scripts" object of the folder's package.json, or null.
nlohmann::json package_scripts(const fs::path& folder) {
  auto text = read_file_bytes(folder / "package.json");
  if (!text) return nullptr;
  // With exceptions turned off, broken JSON comes back as a discarded value, which the next line
  // tests.
  auto json = nlohmann::json::parse(*text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return nullptr;
  auto it = json.find("scripts");
  if (it == json.end() || !it->is_object()) return nullptr;
  return *it;
}

bool is_file(const fs::path& p) {
  struct stat st {};
  // Follows links, and anything but a directory passes.
  return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool skipped_name(std::string_view name) {
  return name.starts_with('.') || name == "venv" || name == "dist" || name == "build" || name == "__pycache__" ||
         name == "node_modules";
}

// Last modification in whole milliseconds since 1970; 0 when unreadable or before 1970.
std::int64_t modified_ms(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  // 12 s and 345,678,900 ns give 12,345 ms.
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

// The folder itself always comes first, even when it can't be listed. Real subfolders follow, the
// most recently modified first.
std::vector<fs::path> candidates(const fs::path& folder) {
  std::vector<fs::path> out{folder};
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  std::vector<std::pair<std::int64_t, fs::path>> subs;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    struct stat st {};
    // A symbolic link to a folder is never a candidate: only real directories count.
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if (skipped_name(utf8::decode_lossy(p.filename().native()))) continue;
    subs.emplace_back(modified_ms(p), p);
  }
  std::sort(subs.begin(), subs.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    // Equal times fall back to path order, so the result doesn't depend on the order of the
    // directory listing.
    return a.second < b.second;
  });
  for (auto& [t, p] : subs) out.push_back(std::move(p));
  return out;
}

bool has_text_member(const nlohmann::json& object, const char* name) {
  // Takes in the null that package_scripts returns when there is no usable object.
  if (!object.is_object()) return false;
  auto it = object.find(name);
  return it != object.end() && it->is_string();
}

}  // namespace

bool has_package_script(const fs::path& folder, const char* script) {
  return has_text_member(package_scripts(folder), script);
}

PreviewRoots find_preview_roots(const fs::path& folder) {
  PreviewRoots roots;
  for (const auto& c : candidates(folder)) {
    const auto scripts = package_scripts(c);
    // A script wins over an index.html beside it: such a candidate sets dev_root, and only its
    // dist or build output can become static_root. With neither built, dev_root is returned alone.
    if (has_text_member(scripts, "dev") || has_text_member(scripts, "start")) {
      roots.dev_root = c;
      if (is_file(c / "dist" / "index.html")) roots.static_root = c / "dist";
      else if (is_file(c / "build" / "index.html")) roots.static_root = c / "build";
      return roots;
    }
    if (is_file(c / "index.html")) {
      roots.static_root = c;
      return roots;
    }
    if (is_file(c / "public" / "index.html")) {
      roots.static_root = c / "public";
      return roots;
    }
  }
  return roots;
}

// For "/a/b/" and "/a/b/c/d" the answer is "c/d". It is empty both when the path is the folder
// itself and when it lies elsewhere, so callers can't tell these apart.
std::string relative_slash_path(const fs::path& folder, const fs::path& path) {
  // Component by component, without touching the file system.
  auto f = folder.begin(), fe = folder.end();
  auto p = path.begin(), pe = path.end();
  for (; f != fe; ++f) {
    if (f->empty()) continue;  // a trailing separator
    while (p != pe && p->empty()) ++p;
    // Whole components are compared, so "/a/bc" is not below "/a/b".
    if (p == pe || *p != *f) return "";
    ++p;
  }
  std::string out;
  for (; p != pe; ++p) {
    if (p->empty()) continue;
    if (!out.empty()) out += '/';
    out += utf8::decode_lossy(p->native());
  }
  return out;
}

}  // namespace vornix::dev
