/*
 * Settles where the program's per-user folders are by trying candidates in order, the first usable
 * one winning. The data and configuration bases build on the home folder, and the data folder and
 * workspace root fall back to the temporary folder, so those two have an answer even without a
 * home. Values are recomputed from the settings on each call and nothing is created. The workspace
 * check is separate: it compares resolved paths, so both must exist.
 */
#include "platform/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/utf8.hpp"

namespace vornix::platform {

namespace fs = std::filesystem;

namespace {

// A setting's value when it is set and valid UTF-8.
std::optional<std::string> utf8_value(const std::optional<std::string>& value) {
  if (!value || !utf8::is_valid(*value)) return std::nullopt;
  return value;
}

// An unset, empty or relative value counts as absent, so the caller moves on to its next
// candidate.
std::optional<fs::path> absolute_value(const std::optional<std::string>& value) {
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return fs::path(*value);
}

std::optional<fs::path> real_path(const fs::path& p) {
  if (p.empty()) return std::nullopt;
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return std::nullopt;
  return fs::path(buf);
}

}  // namespace

std::optional<fs::path> home_dir(const Settings& settings) {
  if (auto home = absolute_value(utf8_value(settings.home))) return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when the system names no limit, so a fixed size stands in.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the user has no entry, leaving found null. pw_dir points into
  // buf, so it is copied into a path before buf goes.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return fs::path(found->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> user_data_home(const Settings& settings) {
  if (auto xdg = absolute_value(settings.xdg_data_home)) return xdg;
  if (auto home = home_dir(settings)) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<fs::path> user_config_home(const Settings& settings) {
  if (auto xdg = absolute_value(settings.xdg_config_home)) return xdg;
  if (auto home = home_dir(settings)) return *home / ".config";
  return std::nullopt;
}

fs::path temp_dir(const Settings& settings) {
  if (settings.tmpdir && !settings.tmpdir->empty()) return fs::path(*settings.tmpdir);
  return "/tmp";
}

fs::path data_dir(const Settings& settings) {
  if (auto v = utf8_value(settings.data_dir)) return fs::path(*v);
  if (auto base = user_data_home(settings)) return *base / kAppIdentifier;
  return temp_dir(settings) / kAppIdentifier;
}

fs::path workspace_root(const Settings& settings) {
  if (auto v = utf8_value(settings.workspace)) return fs::path(*v);
  if (auto home = home_dir(settings)) return *home / "Vornix" / "workspace";
  return temp_dir(settings) / "Vornix" / "workspace";
}

bool dir_in_workspace(const fs::path& path, const fs::path& root) {
  try {
    auto target = real_path(path);
    if (!target) return false;
    auto real_root = real_path(root);
    if (!real_root) return false;
    // Whole components, never a text prefix: ".../workspace-old" is not inside ".../workspace".
    auto t = target->begin();
    // With root /home/a/workspace, /home/a/workspace-old differs at the last component and /home/a
    // runs out first, so both fail; the root itself matches to the end and passes.
    for (auto r = real_root->begin(); r != real_root->end(); ++r, ++t) {
      if (t == target->end() || *t != *r) return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

Result<fs::path> checked_activity_dir(std::string_view dir, const fs::path& root) {
  fs::path p{std::string(dir)};
  // The path goes back as the caller wrote it, not in its resolved form.
  if (dir_in_workspace(p, root)) return p;
  return fail(kNotActivityFolder);
}

}  // namespace vornix::platform
