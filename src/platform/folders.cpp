#include "platform/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/utf8.hpp"

namespace vornix::platform {

namespace {

// A variable's value when it is set and valid UTF-8.
std::optional<std::string> utf8_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !utf8::is_valid(v)) return std::nullopt;
  return std::string(v);
}

std::optional<std::filesystem::path> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h == '/') return std::filesystem::path(h);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

std::optional<std::filesystem::path> real_path(const std::filesystem::path& p) {
  if (p.empty()) return std::nullopt;
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return std::nullopt;
  return std::filesystem::path(buf);
}

}  // namespace

std::filesystem::path temp_dir() {
  if (const char* t = std::getenv("TMPDIR"); t && *t) return std::filesystem::path(t);
  return "/tmp";
}

std::filesystem::path data_dir() {
  if (auto v = utf8_env("VORNIX_DATA_DIR")) return std::filesystem::path(*v);
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/')
    return std::filesystem::path(x) / "com.vornix.build";
  if (auto home = home_dir()) return *home / ".local" / "share" / "com.vornix.build";
  return temp_dir() / "com.vornix.build";
}

std::filesystem::path workspace_root() {
  if (auto v = utf8_env("VORNIX_WORKSPACE")) return std::filesystem::path(*v);
  if (auto home = home_dir()) return *home / "Vornix" / "workspace";
  return temp_dir() / "Vornix" / "workspace";
}

bool dir_in_workspace(const std::filesystem::path& path) { return dir_in_root(path, workspace_root()); }

bool dir_in_root(const std::filesystem::path& path, const std::filesystem::path& workspace) {
  try {
    auto target = real_path(path);
    if (!target) return false;
    auto root = real_path(workspace);
    if (!root) return false;
    // Whole components, never a text prefix: ".../workspace-old" is not inside ".../workspace".
    auto t = target->begin();
    for (auto r = root->begin(); r != root->end(); ++r, ++t) {
      if (t == target->end() || *t != *r) return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

Result<std::filesystem::path> checked_activity_dir(std::string_view dir) {
  std::filesystem::path p{std::string(dir)};
  if (dir_in_workspace(p)) return p;
  return fail(kNotActivityFolder);
}

}  // namespace vornix::platform
