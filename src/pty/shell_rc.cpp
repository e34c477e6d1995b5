/*
 * Prepares what a terminal's shell needs to start: program, arguments, working folder and
 * environment, with a start-up script written to disk for bash and busybox. The environment first
 * gets a UTF-8 locale, then one of three shells is set up: the given bash, else the busybox under
 * the runtimes folder, else /bin/sh. A script or folder that cannot be written ends the call with
 * an error; it does not fall through to the next shell.
 */
#include "pty/shell_rc.hpp"

#include <clocale>
#include <fstream>
#include <system_error>

#include <locale.h>
#include <unistd.h>

#include "base/utf8.hpp"
#include "platform/env_pairs.hpp"

namespace vornix::pty {

namespace fs = std::filesystem;

namespace {

bool has_valid_env(const platform::EnvPairs& env, std::string_view name) {
  const std::string* value = platform::env_value(env, name);
  return value != nullptr && utf8::is_valid(*value);
}

Result<void> write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail(std::generic_category().message(errno));
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  // Closing flushes the buffer, so a full disk may show only here; EIO stands in when errno was
  // left at zero.
  if (!out) return fail(std::generic_category().message(errno ? errno : EIO));
  return {};
}

// The name must mention UTF-8 and the system must be able to load it: "en_US.UTF-8" fails where
// that locale is not installed. The program's own locale stays as it is.
bool is_usable_utf8_locale(const std::string& name) {
  const std::string lower = utf8::lower_for_ascii_match(name);
  if (lower.find("utf-8") == std::string::npos && lower.find("utf8") == std::string::npos) return false;
  locale_t loc = newlocale(LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return false;
  freelocale(loc);
  return true;
}

}  // namespace

std::optional<fs::path> system_bash() {
  for (const char* candidate : {"/bin/bash", "/usr/bin/bash"}) {
    std::error_code ec;
    // A folder can pass the X_OK test too, hence the check for a regular file.
    if (fs::is_regular_file(candidate, ec) && ::access(candidate, X_OK) == 0) return fs::path(candidate);
  }
  return std::nullopt;
}

platform::EnvPairs with_utf8_locale(platform::EnvPairs env) {
  const std::string* ctype = nullptr;
  // In the order the C library consults them; an empty value counts as unset.
  for (std::string_view name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const std::string* value = platform::env_value(env, name);
    if (value != nullptr && !value->empty()) {
      ctype = value;
      break;
    }
  }
  if (ctype != nullptr && is_usable_utf8_locale(*ctype)) return env;
  // Both outrank LANG, so left in place they would defeat the new value. With LC_ALL=C and
  // LANG=en_US.UTF-8, "C" decides, LC_ALL goes and LANG becomes C.UTF-8.
  std::erase_if(env, [](const auto& e) { return e.first == "LC_ALL" || e.first == "LC_CTYPE"; });
  platform::set_env(env, "LANG", "C.UTF-8");
  return env;
}

Result<ShellLaunch> write_shell_rc(const fs::path& runtimes_root, const fs::path& activity,
                                   const ShellEnvironment& environment) {
  ShellLaunch launch;
  launch.cwd = activity.string();
  launch.env = with_utf8_locale(environment.env);

  std::error_code ec;
  const fs::path dir = environment.data_dir / "shell";
  if (environment.bash) {
    fs::create_directories(dir, ec);
    if (ec) return fail("create shell dir: " + ec.message());
    const fs::path rc = dir / kBashRcName;
    if (auto written = write_file(rc, kBashRcContent); !written) return fail("write sh rc: " + written.error());
    launch.program = environment.bash->string();
    launch.args = {"--rcfile", rc.string(), "-i"};
    platform::set_env(launch.env, "HISTFILE", (dir / kBashHistoryName).string());
    // The PATH built for the terminal is saved under kShellPathName before the system's replaces
    // it; the other way round it would be lost.
    if (environment.system_path) {
      if (const std::string* path = platform::env_value(launch.env, "PATH"))
        platform::set_env(launch.env, std::string(kShellPathName), *path);
      platform::set_env(launch.env, "PATH", *environment.system_path);
    }
    if (!has_valid_env(launch.env, "HOME") && environment.user_home)
      platform::set_env(launch.env, "HOME", *environment.user_home);
    return launch;
  }

  const fs::path busybox = runtimes_root / "busybox" / "busybox";
  if (fs::is_regular_file(busybox, ec)) {
    fs::create_directories(dir, ec);
    if (ec) return fail("create shell dir: " + ec.message());
    const fs::path rc = dir / kShellRcName;
    if (auto written = write_file(rc, kShellRcContent); !written) return fail("write sh rc: " + written.error());
    launch.program = busybox.string();
    launch.args = {"sh"};
    // Here the script is named through ENV, not by an argument as for bash.
    platform::set_env(launch.env, "ENV", rc.string());
    if (!has_valid_env(launch.env, "HOME") && environment.user_home)
      platform::set_env(launch.env, "HOME", *environment.user_home);
  } else {
    // Last resort: no script is written, and HOME stays as it came.
    launch.program = "/bin/sh";
    launch.args = {"-i"};
  }
  return launch;
}

}  // namespace vornix::pty
