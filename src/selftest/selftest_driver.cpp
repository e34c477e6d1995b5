/*
 * Takes the self-test from a fresh workspace to an exit code. Resetting the workspace comes first,
 * and a refusal ends the run without a report. Each step then passes through one lambda that times
 * it, names it by its position in the step table and hands it to `record_step`, which adds to the
 * shared result list and prints at once. The first two steps provide the runtimes and the venv, so
 * a failure there goes straight to the report; later failures are recorded and the run goes on.
 * Report and exit code are both drawn from that list.
 */
#include "selftest/selftest_driver.hpp"

#include <cstdio>
#include <fstream>
#include <system_error>

#include "platform/folders.hpp"
#include "platform/process.hpp"
#include "runtimes/child_env.hpp"
#include "selftest/selftest_steps.hpp"
#include "selftest/starter_step.hpp"

namespace vornix::selftest {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

std::string one_decimal(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", value);
  return buffer;
}

double seconds_since(Steady::time_point start) {
  auto elapsed = Steady::now() - start;
  if (elapsed.count() < 0) return 0;
  return std::chrono::duration<double>(elapsed).count();
}

// Flushed each time so that a finished step shows at once, even when standard output is a pipe or
// a file.
void print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

// For "a\r\nb\n" the second line feed moves `pos` to the end and stops the loop, giving "    a\n
// b". A carriage return with no line feed after it is kept.
std::string indent_detail(std::string_view detail) {
  std::string out;
  std::size_t pos = 0;
  while (pos < detail.size()) {
    std::size_t end = detail.find('\n', pos);
    std::string_view line = detail.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (!out.empty() || pos > 0) out += '\n';
    out += "    ";
    out += line;
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return out;
}

std::string step_block(const StepResult& result) {
  return std::string("[") + (result.passed ? "PASS" : "FAIL") + "] " + result.name + " (" +
         one_decimal(result.seconds) + "s)\n" + indent_detail(result.detail) + "\n\n";
}

void record_step(std::vector<StepResult>& results, std::string name, bool passed, double seconds,
                 std::string detail) {
  results.push_back({std::move(name), passed, seconds, std::move(detail)});
  print(step_block(results.back()));
}

// Counts recorded steps only: when step 2 fails, the list holds two results and the summary says
// "1 passed, 1 failed".
int write_selftest_report(const std::vector<StepResult>& results, Steady::time_point start, const fs::path& data_dir) {
  std::size_t failed = 0;
  for (const auto& r : results) failed += r.passed ? 0 : 1;
  // Built once, so that the screen and the report show the same elapsed time.
  const std::string summary = std::to_string(results.size() - failed) + " passed, " + std::to_string(failed) +
                              " failed in " + one_decimal(seconds_since(start)) + "s\n";
  std::string report = "Vornix self-test\n\n";
  for (const auto& r : results) report += step_block(r);
  report += summary;
  print(summary);

  const fs::path path = data_dir / kReportName;
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  {
    // The inner block closes the stream, and so flushes it, before the path is printed.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out << report;
  }
  print("report: " + path.string() + "\n");
  return failed > 0 ? 1 : 0;
}

fs::path selftest_workspace(const std::vector<std::string>& args, const fs::path& default_workspace) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--workspace") continue;
    // A trailing "--workspace" with no folder after it falls back to the default.
    if (i + 1 >= args.size()) break;
    // Relative to the folder the program was started in, so that the steps' path checks (which
    // compare against the absolute paths the tools print) hold for it too.
    std::error_code ec;
    fs::path folder = fs::absolute(fs::path(args[i + 1]), ec);
    return ec ? fs::path(args[i + 1]) : folder;
  }
  return default_workspace;
}

Result<void> reset_workspace(const fs::path& workspace, const fs::path& default_workspace) {
  std::error_code ec;
  if (workspace.empty()) return fail("refusing to remove " + workspace.string() + ": not a self-test workspace");
  // Looks at a link itself, not at its target: a link to a folder counts as neither missing nor a
  // folder, so it is refused unless it is the default path.
  const auto status = fs::symlink_status(workspace, ec);
  bool removable = !fs::exists(status) || workspace == default_workspace;
  if (!removable && fs::is_directory(status)) {
    removable = fs::is_empty(workspace, ec) || fs::exists(fs::symlink_status(workspace / kWorkspaceMarker, ec));
  }
  if (!removable) return fail("refusing to remove " + workspace.string() + ": not a self-test workspace");
  // Nothing is removed before this point. The marker goes into the new folder last and lets a
  // later run with the same path remove it, even though it is no longer empty.
  fs::remove_all(workspace, ec);
  fs::create_directories(workspace, ec);
  std::ofstream(workspace / kWorkspaceMarker, std::ios::binary)
      << "Made by vornix --self-test; removed by its next run.\n";
  return {};
}

int run_self_test(const std::vector<std::string>& args, const Settings& settings) {
  const auto start = Steady::now();
  // A child or a server connection that goes away must not end the run.
  platform::ignore_sigpipe();
  const fs::path data = platform::data_dir(settings);
  const fs::path workspace = selftest_workspace(args, data / "selftest-workspace");
  if (auto reset = reset_workspace(workspace, data / "selftest-workspace"); !reset) {
    std::fprintf(stderr, "%s\n", reset.error().c_str());
    return 1;
  }

  std::vector<StepResult> results;
  // Moves on by one with each step, so the `run_step` calls below must keep the order of
  // kStepNames.
  int next = 0;
  auto run_step = [&](auto&& body) {
    const auto step_start = Steady::now();
    StepOutcome outcome = body();
    record_step(results, kStepNames[next++], outcome.passed, seconds_since(step_start), std::move(outcome.detail));
    return results.back().passed;
  };

  SelfTestRuntimes rt;
  // The || skips step 2 when step 1 fails, as `rt.root` is then still empty.
  if (!run_step([&] { return step_unpack_runtimes(settings, rt); }) ||
      !run_step([&] { return step_workspace_venv(rt.root, workspace); })) {
    return write_selftest_report(results, start, data);
  }

  // Built once the venv exists and shared by steps 3 to 11; it keeps the address of `settings`,
  // which must live until the run ends.
  const CommandContext context{rt.root, workspace, runtimes::runtime_env(rt.root, workspace, false, settings),
                               &settings};
  // The pass flag is ignored from here on, so one failed step does not keep the others from being
  // tried.
  for (const auto& step : command_steps()) run_step([&] { return run_command_step(step, context); });
  run_step([&] { return step_busybox_shell(context); });
  run_step([&] { return step_preview_server(workspace); });
  run_step([&] { return selftest_starter_app(rt.root, workspace / "starter-app", settings); });
  run_step([&] { return step_terminal_shell(rt.root, workspace, settings); });
  run_step([&] { return step_korean_pdf_text(); });
  return write_selftest_report(results, start, data);
}

}  // namespace vornix::selftest
