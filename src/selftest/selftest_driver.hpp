#pragma once
// `vornix --self-test [--workspace FOLDER]`: runs the fourteen steps one after the other on the
// main thread, prints each step's block as it finishes, writes the report into the data folder and
// gives the exit code (0 when every step passed, else 1).
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/settings.hpp"

namespace vornix::selftest {

struct StepResult {
  std::string name;
  bool passed = false;
  double seconds = 0;
  std::string detail;
};

// Written into every workspace the self-test makes; only such a folder (or a missing or empty
// one, or the default one) is removed at the start of a run.
inline constexpr std::string_view kWorkspaceMarker = ".vornix-selftest";
inline constexpr std::string_view kReportName = "selftest-report.txt";

// Every line of `detail` behind four blanks, joined with "\n" ("\r\n" read as "\n", no line after
// a final line feed); an empty detail gives an empty text.
std::string indent_detail(std::string_view detail);

// "[PASS] name (1.2s)\n" + the indented detail + "\n\n".
std::string step_block(const StepResult& result);

// Prints the step's block to standard output and appends the result.
void record_step(std::vector<StepResult>& results, std::string name, bool passed, double seconds,
                 std::string detail);

// Writes "Vornix self-test\n\n", every block and the summary line to <data_dir>/selftest-report.txt
// (failures ignored), prints the summary and "report: {path}", and gives 1 when a step failed.
int write_selftest_report(const std::vector<StepResult>& results, std::chrono::steady_clock::time_point start,
                          const std::filesystem::path& data_dir);

// The folder after the first "--workspace" when one follows it (made absolute against the current
// folder), else `default_workspace`.
std::filesystem::path selftest_workspace(const std::vector<std::string>& args,
                                         const std::filesystem::path& default_workspace);

// Removes the workspace (a failure to remove is ignored) and marks the fresh folder as the
// self-test's. Refuses, removing nothing, a folder that is not missing, not empty, not the
// default and holds no marker: "refusing to remove {path}: not a self-test workspace".
Result<void> reset_workspace(const std::filesystem::path& workspace, const std::filesystem::path& default_workspace);

// The whole run; `args` with the program path first. The exit code.
int run_self_test(const std::vector<std::string>& args, const Settings& settings);

}  // namespace vornix::selftest
