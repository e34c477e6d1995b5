#pragma once
// The self-test's steps but the starter app: runtimes, Python environment, tools and packages,
// node and npm, a web build, the busybox shell (1 to 11), the preview server (12), the
// terminal (14) and Korean PDF text (15). Each gives the driver its pass flag and detail; the
// driver times it.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/settings.hpp"
#include "links/doctext/pdf_text.hpp"
#include "platform/process.hpp"
#include "runtimes/manifest.hpp"
#include "selftest/step_outcome.hpp"

namespace vornix::selftest {

// What step 1 gives the later steps.
struct SelfTestRuntimes {
  std::filesystem::path root;
  runtimes::Manifest manifest;
  double unpack_seconds = 0;
};

// Step 1: unpack (or reuse) the bundled runtimes. `out` is filled when the step passes.
StepOutcome step_unpack_runtimes(const Settings& settings, SelfTestRuntimes& out);
// Step 2: the workspace's ".venv".
StepOutcome step_workspace_venv(const std::filesystem::path& root, const std::filesystem::path& workspace);

// Steps 3 to 10: one command line each, run through the shell in the workspace.
struct CommandStep {
  std::string name;
  std::string command;
  std::chrono::seconds limit;
  std::function<bool(std::string_view output)> check;
};
std::vector<CommandStep> command_steps();

// What steps 3 to 11 run with: the child environment (no inherited PATH) computed once after step 2.
struct CommandContext {
  std::filesystem::path root;
  std::filesystem::path workspace;
  platform::EnvPairs env;
  const Settings* settings = nullptr;
};
StepOutcome run_command_step(const CommandStep& step, const CommandContext& context);

// Step 3's line test: every non-blank trimmed line begins with `root_text` or `venv_text`.
bool tools_resolve_inside(std::string_view output, std::string_view root_text, std::string_view venv_text);

// Step 11: busybox sh runs Unix commands, Korean text, the venv's python and npm.
inline constexpr std::string_view kBusyboxScript =
    "ls >/dev/null && echo 한글 테스트 | grep -c 한글 && which python && python -c \"print(6*7)\" && npm -v && "
    "echo BB_OK";
StepOutcome step_busybox_shell(const CommandContext& context);

// What to preview in a folder: the folder to serve (an app's built "dist" or "build", else a folder
// holding index.html) and the app's own folder when it is an npm project with a dev or start script.
struct PreviewFolders {
  std::filesystem::path serve;
  std::optional<std::filesystem::path> app;
};
std::optional<PreviewFolders> resolve_preview_target(const std::filesystem::path& folder);

// The first src="/assets/…" or href="/assets/…" path in a page.
std::optional<std::string> find_asset_path(std::string_view page);

// Step 12: the preview server serves the built app of the workspace with its live script.
StepOutcome step_preview_server(const std::filesystem::path& workspace);

// Step 14: the terminal's shell on a pty finds the workspace's python and runs it.
StepOutcome step_terminal_shell(const std::filesystem::path& root, const std::filesystem::path& workspace,
                                const Settings& settings);

// Step 15: a PDF in Korean fonts that it names but does not embed reads whole (poppler's CJK font
// data, which the per-user install takes from the system, is there).
StepOutcome step_korean_pdf_text(const links::PdfTextRunner& runner = links::default_pdf_text_runner());

// The step's table of names, in order.
inline constexpr const char* kStepNames[15] = {
    "unpack bundled runtimes",
    "create workspace venv (offline)",
    "tools resolve to bundled copies",
    "python stdlib (ssl, sqlite3, ctypes, tkinter)",
    "pip install requests",
    "pip install numpy (native wheel)",
    "uv pip install rich",
    "node + npm",
    "npm create vite (vanilla)",
    "npm install + vite build",
    "busybox sh: unix commands, Korean, python, npm",
    "preview server shows the built app",
    "starter app runs under Vornix (install, dev, database, build, built server, stop)",
    "interactive PTY shell uses the venv",
    "PDF text in Korean fonts (poppler-data)",
};

}  // namespace vornix::selftest
