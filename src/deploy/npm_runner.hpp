#pragma once
// Runs npm command lines in an activity folder through the runtimes' shell and turns a failed
// run into a short text for the student: the last output lines, npm's warnings left out.
#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/settings.hpp"
#include "platform/process.hpp"

namespace vornix::deploy {

inline constexpr std::size_t kTailLines = 40;
inline constexpr std::string_view kInstallCommand = "npm install --no-audit --no-fund";
inline constexpr std::string_view kBuildCommand = "npm run build";

// How long an npm child may run before its whole tree is killed.
struct NpmLimits {
  std::chrono::milliseconds install{15 * 60 * 1000};
  std::chrono::milliseconds build{10 * 60 * 1000};
};

// The newest kTailLines lines of both output streams, in arrival order.
struct OutputTail {
  std::mutex mutex;
  std::deque<std::string> lines;
  void push(std::string line);
};

// Reads one stream to its end, line by line ("\n", one "\r" before it dropped), lines decoded
// lossily. Closes fd when done.
void read_output_lines(int fd, std::shared_ptr<OutputTail> tail);

// The tail without npm's warnings, joined with "\n".
std::string failure_lines(const std::deque<std::string>& lines);

// "15 minutes", "1 minute", or seconds for a limit below a minute.
std::string limit_text(std::chrono::milliseconds limit);

Result<void> run_npm_command(const std::string& command_line, const std::filesystem::path& dir,
                             const std::filesystem::path& runtimes, const platform::EnvPairs& extra,
                             std::chrono::milliseconds limit, const Settings& settings);

Result<void> npm_install_job(const std::filesystem::path& dir, const std::filesystem::path& runtimes,
                             const NpmLimits& limits, const Settings& settings);
// Deletes "dist", builds with VORNIX_BASE, and packs the build.
Result<std::string> npm_build_job(const std::filesystem::path& dir, const std::filesystem::path& runtimes,
                                  const std::string& base, const NpmLimits& limits, const Settings& settings);

}  // namespace vornix::deploy
