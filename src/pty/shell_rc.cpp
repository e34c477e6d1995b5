#include "pty/shell_rc.hpp"

#include <fstream>
#include <system_error>

#include "base/utf8.hpp"

namespace vornix::pty {

namespace fs = std::filesystem;

namespace {

void set_env(platform::EnvPairs& env, const std::string& name, const std::string& value) {
  for (auto& [n, v] : env)
    if (n == name) {
      v = value;
      return;
    }
  env.emplace_back(name, value);
}

bool has_valid_env(const platform::EnvPairs& env, std::string_view name) {
  for (const auto& [n, v] : env)
    if (n == name) return utf8::is_valid(v);
  return false;
}

Result<void> write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail(std::generic_category().message(errno));
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  if (!out) return fail(std::generic_category().message(errno ? errno : EIO));
  return {};
}

}  // namespace

Result<ShellLaunch> write_shell_rc(const fs::path& runtimes_root, const fs::path& activity,
                                   const ShellEnvironment& environment) {
  ShellLaunch launch;
  launch.cwd = activity.string();
  launch.env = environment.env;

  const fs::path busybox = runtimes_root / "busybox" / "busybox";
  std::error_code ec;
  if (fs::is_regular_file(busybox, ec)) {
    const fs::path dir = environment.data_dir / "shell";
    fs::create_directories(dir, ec);
    if (ec) return fail("create shell dir: " + ec.message());
    const fs::path rc = dir / kShellRcName;
    if (auto written = write_file(rc, kShellRcContent); !written) return fail("write sh rc: " + written.error());
    launch.program = busybox.string();
    launch.args = {"sh"};
    set_env(launch.env, "ENV", rc.string());
    if (!has_valid_env(launch.env, "HOME") && environment.user_home) set_env(launch.env, "HOME", *environment.user_home);
  } else {
    launch.program = "/bin/sh";
    launch.args = {"-i"};
  }
  return launch;
}

}  // namespace vornix::pty
