// Steps 1 to 11: runtimes, the Python environment, tools and packages, node and npm, a web build
// and the busybox shell.
#include <cstdio>
#include <system_error>

#include "base/utf8.hpp"
#include "runtimes/archive.hpp"
#include "runtimes/child_env.hpp"
#include "runtimes/venv.hpp"
#include "selftest/command_runner.hpp"
#include "selftest/selftest_steps.hpp"

namespace vornix::selftest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Details keep the tail of the output, where a failing command's last messages stand.
constexpr std::size_t kDetailLines = 6;

// For steps whose exit code alone decides.
bool always(std::string_view) { return true; }

// Lines split at "\n" ("\r\n" too), trimmed; blank ones left out.
std::vector<std::string_view> trimmed_lines(std::string_view text) {
  // The views point into `text`, which must outlive them. Text ending in a line feed takes one
  // more round with an empty line, which is dropped.
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    line = utf8::trim(line);
    if (!line.empty()) lines.push_back(line);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return lines;
}

}  // namespace

// `out` is assigned only after a successful unpack; the driver ends the run otherwise, so no later
// step works with an empty root.
StepOutcome step_unpack_runtimes(const Settings& settings, SelfTestRuntimes& out) {
  auto unpacked = runtimes::unpack_bundled_runtimes(std::nullopt, settings);
  if (!unpacked) return {false, unpacked.error()};
  out = {unpacked->root, unpacked->manifest, unpacked->unpack_seconds};
  const auto& m = unpacked->manifest;
  char secs[64];
  std::snprintf(secs, sizeof secs, "%.1f", unpacked->unpack_seconds);
  return {true, "python " + m.python + " · uv " + m.uv + " · node " + m.node + " · id " + m.id + "\n" +
                    unpacked->root.string() + " (unpack " + secs + "s)"};
}

StepOutcome step_workspace_venv(const fs::path& root, const fs::path& workspace) {
  auto made = runtimes::ensure_venv(root, workspace);
  if (!made) return {false, made.error()};
  return {true, workspace.string()};
}

// The order matters: step 9 creates demo, and step 10 installs and builds inside it. Names come
// from kStepNames because `run_command_step` recognises step 3 by comparing its name with that
// table's entry.
std::vector<CommandStep> command_steps() {
  // Parts of a line are chained with &&, so a failing part fails the whole line and BUILD_OK is
  // echoed only once dist/index.html exists. The numpy check looks for 0+1+2+3+4 = 10 after a
  // space, which shows that the native code computes and not just that it imports.
  return {
      {kStepNames[2], "which python pip node npm uv", 60s,
       [](std::string_view out) { return utf8::lower_for_ascii_match(out).find("windowsapps") == std::string::npos; }},
      {kStepNames[3],
       "python -c \"import sys, ssl, sqlite3, ctypes, venv, tkinter; print(sys.version.split()[0], "
       "ssl.OPENSSL_VERSION, "
       "'tk', tkinter.TkVersion)\"",
       60s, always},
      {kStepNames[4],
       "pip install --quiet requests && python -c \"import requests; print('requests', requests.__version__)\"", 240s,
       always},
      {kStepNames[5],
       "pip install --quiet numpy && python -c \"import numpy as np; print('numpy', np.__version__, "
       "int(np.arange(5).sum()))\"",
       360s, [](std::string_view out) { return out.find(" 10") != std::string_view::npos; }},
      {kStepNames[6], "uv pip install --quiet rich && python -c \"import rich; print('rich ok')\"", 240s, always},
      {kStepNames[7], "node -v && npm -v", 60s, always},
      {kStepNames[8], "npm create vite@latest demo -- --template vanilla --no-interactive", 240s, always},
      {kStepNames[9], "cd demo && npm install --no-audit && npm run build && [ -f dist/index.html ] && echo BUILD_OK",
       480s, [](std::string_view out) { return out.find("BUILD_OK") != std::string_view::npos; }},
  };
}

// A plain prefix test on each line. Output without any lines gives true, so the caller looks at
// the exit code first.
bool tools_resolve_inside(std::string_view output, std::string_view root_text, std::string_view venv_text) {
  for (std::string_view line : trimmed_lines(output)) {
    if (!line.starts_with(root_text) && !line.starts_with(venv_text)) return false;
  }
  return true;
}

StepOutcome run_command_step(const CommandStep& step, const CommandContext& context) {
  auto command = runtimes::build_shell_command(step.command, context.workspace, context.root, *context.settings);
  auto outcome = run_selftest_command(std::move(command), context.workspace, context.env, step.limit);
  bool passed = outcome.ok;
  // Step 3 alone must also show that each path `which` printed lies under the runtimes root or the
  // workspace's .venv.
  if (passed && step.name == kStepNames[2]) {
    passed = tools_resolve_inside(outcome.output, context.root.string(), (context.workspace / ".venv").string());
  }
  // The step's own check sees the output only when the tests before it held; the detail is filled
  // either way.
  if (passed) passed = step.check(outcome.output);
  return {passed, last_lines(outcome.output, kDetailLines)};
}

StepOutcome step_busybox_shell(const CommandContext& context) {
  const fs::path busybox = context.root / "busybox" / "busybox";
  std::error_code ec;
  if (!fs::is_regular_file(busybox, ec)) return {false, last_lines("missing " + busybox.string(), kDetailLines)};
  platform::SpawnOptions command;
  // Started directly as busybox's own sh, without `build_shell_command`, so that this shell is the
  // one that runs the script.
  command.argv = {busybox.string(), "sh", "-c", std::string(kBusyboxScript)};
  auto outcome = run_selftest_command(std::move(command), context.workspace, context.env, 60s);
  // The script has two known answers: grep -c counts one matching line and prints 1, and python
  // prints 6*7 = 42. Both must fill a whole line, so digits inside a path or npm's version do not
  // count.
  bool counted_one = false;
  for (std::string_view line : trimmed_lines(outcome.output)) counted_one = counted_one || line == "1";
  const bool passed = outcome.ok && outcome.output.find("BB_OK") != std::string::npos && counted_one &&
                      output_has_line_42(outcome.output);
  return {passed, last_lines(outcome.output, kDetailLines)};
}

}  // namespace vornix::selftest
