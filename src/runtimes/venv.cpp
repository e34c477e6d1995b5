/*
 * Gives an activity its .venv by running the runtimes' Python, unless a usable one is already
 * there. Usable means that bin/python resolves and that the home folder recorded in pyvenv.cfg
 * exists. Otherwise dangling links are cleared first and the venv module then runs over the same
 * folder, while the caller waits for it to end.
 */
#include "runtimes/venv.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "platform/process.hpp"
#include "runtimes/child_env.hpp"

namespace vornix::runtimes {

namespace fs = std::filesystem;

namespace {

// Unreadable or not UTF-8: empty.
std::string read_text(const fs::path& file) {
  auto bytes = read_file(file);
  return bytes && utf8::is_valid(*bytes) ? std::move(*bytes) : std::string();
}

bool venv_valid(const fs::path& venv) {
  std::error_code ec;
  // Links are followed, so an interpreter link whose target is gone counts as missing.
  if (!fs::exists(venv / "bin" / "python", ec)) return false;
  auto home = pyvenv_home(read_text(venv / "pyvenv.cfg"));
  return home && fs::is_directory(fs::path(*home), ec);
}

// After the runtimes folder of an old id is gone, the environment's interpreter links dangle;
// venv would not replace them.
void remove_dangling_links(const fs::path& bin) {
  std::error_code ec;
  // A missing bin folder sets the error at once, and the loop does not run.
  for (fs::directory_iterator it(bin, ec), end; !ec && it != end; it.increment(ec)) {
    // A separate error code, so that trouble with one entry does not end the loop, which stops on
    // ec.
    std::error_code entry_ec;
    if (it->is_symlink(entry_ec) && !fs::exists(it->path(), entry_ec)) fs::remove(it->path(), entry_ec);
  }
}

}  // namespace

std::optional<std::string> pyvenv_home(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // After a last line without a newline this lies one past the end, which ends the loop.
    pos = end + 1;
    // Only the first equals sign splits: "home = /a=b" gives "/a=b".
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (utf8::trim(line.substr(0, eq)) != "home") continue;
    return std::string(utf8::trim(line.substr(eq + 1)));
  }
  return std::nullopt;
}

Result<void> ensure_venv(const fs::path& runtimes_root, const fs::path& activity_dir) {
  std::error_code ec;
  fs::create_directories(activity_dir, ec);
  if (ec) return fail("create workspace: " + ec.message());
  const fs::path venv = activity_dir / ".venv";
  if (venv_valid(venv)) return {};
  remove_dangling_links(venv / "bin");

  platform::EnvPairs env = current_environment();
  // PYTHONHOME or PYTHONPATH would send the runtimes' Python to another installation's modules.
  std::erase_if(env, [](const auto& e) {
    return std::find(kRemovedEnvNames.begin(), kRemovedEnvNames.end(), e.first) != kRemovedEnvNames.end();
  });
  platform::SpawnOptions options;
  const std::string python = runtime_tool_paths(runtimes_root).python_exe.string();
  // Absolute because the child runs inside the activity folder: a relative "work/.venv" would
  // otherwise land in work/work/.venv.
  options.argv = {python, "-m", "venv", fs::absolute(venv).string()};
  options.cwd = activity_dir.string();
  options.env = std::move(env);
  options.pipe_stdout = true;
  options.pipe_stderr = true;
  // No time limit: making the environment takes as long as it takes.
  auto run = platform::run_capture(std::move(options), std::chrono::hours(24 * 365));
  if (!run) {
    // The system's own words; the path is known to the caller.
    std::string why = run.error();
    if (const std::string named = "cannot start " + python + ": "; why.starts_with(named)) why.erase(0, named.size());
    return fail("start python for venv: " + why);
  }
  if (run->exit_code != 0) {
    // Python's error output may hold any bytes, so it is decoded lossily before it joins the
    // message.
    return fail("create venv failed: " + std::string(utf8::trim(utf8::decode_lossy(run->err))));
  }
  return {};
}

}  // namespace vornix::runtimes
