/*
 * Runs a command line as a child process under a time limit and reports success or a text ending
 * in the child's last output. run_npm_command sets up the environment, spawns the child and starts
 * reader threads that push into one shared OutputTail, guarded by its mutex. The closing order
 * matters: wait or kill, end what is left of the process tree, join the readers, then copy the
 * tail. The install and build jobs sit on top; the build also removes the old dist and packs the
 * new one.
 */
#include "deploy/npm_runner.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "deploy/pack_dist.hpp"
#include "platform/env_pairs.hpp"
#include "runtimes/child_env.hpp"

namespace vornix::deploy {
namespace {

// A prefix test that ignores case and leading blanks, so "  npm WARN deprecated" matches as well
// as "npm warn".
bool is_npm_warning(std::string_view line) {
  std::string_view rest = utf8::trim_start(line);
  constexpr std::string_view kWarn = "npm warn";
  if (rest.size() < kWarn.size()) return false;
  return ascii_iequals(rest.substr(0, kWarn.size()), kWarn);
}

// Copies the lines under the lock, so the failure text is built without holding it.
std::deque<std::string> take_lines(OutputTail& tail) {
  std::lock_guard lock(tail.mutex);
  return tail.lines;
}

}  // namespace

void OutputTail::push(std::string line) {
  std::lock_guard lock(mutex);
  lines.push_back(std::move(line));
  // One line goes out for each one over the limit: the 41st pushes out the first.
  if (lines.size() > kTailLines) lines.pop_front();
}

void read_output_lines(int fd, std::shared_ptr<OutputTail> tail) {
  char buffer[8192];
  // Holds the start of a line whose newline has not arrived. If one read ends in "ab" and the next
  // starts with "c\n", one line "abc" is pushed. Decoding waits for the whole line, so a UTF-8
  // character split between two reads stays intact.
  std::string pending;
  auto emit = [&](std::string_view raw) {
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    // Lossy, never a stop: a reader that gave up would leave the child writing into a closed pipe.
    tail->push(utf8::decode_lossy(raw));
  };
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal can interrupt read before any data came; that is not the end of the stream.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1)
      emit(std::string_view(pending).substr(start, nl - start));
    // start is just past the last newline, or 0 when there was none, so exactly the unfinished
    // line is kept.
    pending.erase(0, start);
  }
  // Output may end without a newline; its last line still counts.
  if (!pending.empty()) emit(pending);
  ::close(fd);
}

std::string failure_lines(const std::deque<std::string>& lines) {
  std::string out;
  bool first = true;
  for (const auto& line : lines) {
    if (is_npm_warning(line)) continue;
    // A flag rather than a position, because skipped warnings at the front must not leave an empty
    // first line.
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  return out;
}

// Whole units, rounded down: 90'000 ms gives "1 minute" and 59'999 ms gives "59 seconds".
std::string limit_text(std::chrono::milliseconds limit) {
  auto count = limit.count();
  if (count >= 60'000) {
    auto minutes = count / 60'000;
    return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
  }
  auto seconds = count / 1000;
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

Result<void> run_npm_command(const std::string& command_line, const std::filesystem::path& dir,
                             const std::filesystem::path& runtimes, const platform::EnvPairs& extra,
                             std::chrono::milliseconds limit, const Settings& settings) {
  platform::SpawnOptions options = runtimes::build_shell_command(command_line, dir, runtimes, settings);
  options.pipe_stdin = false;
  options.pipe_stdout = true;
  options.pipe_stderr = true;
  options.merge_stderr = false;
  options.kill_on_exit = true;
  // Starts from a full environment, since the list stored in options.env below has to carry the
  // inherited variables too. extra is applied last, so a caller's value wins over the ones set
  // here.
  platform::EnvPairs env = options.env ? *options.env : runtimes::current_environment();
  platform::set_env(env, "NO_COLOR", "1");
  platform::set_env(env, "FORCE_COLOR", "0");
  platform::set_env(env, "npm_config_yes", "true");
  platform::set_env(env, "npm_config_update_notifier", "false");
  for (const auto& [name, value] : extra) platform::set_env(env, name, value);
  options.env = std::move(env);

  auto child = platform::spawn(options);
  if (!child) return fail("couldn't run " + command_line + ": " + child.error());

  auto tail = std::make_shared<OutputTail>();
  std::thread out_reader, err_reader;
  // read_output_lines closes the descriptor it is given, so each reader gets a duplicate and the
  // originals stay with child. Two threads drain both pipes at once; otherwise the child could
  // block on a full one while the other is being read.
  int out_fd = ::dup(child->stdout_fd());
  int err_fd = ::dup(child->stderr_fd());
  if (out_fd >= 0) out_reader = std::thread(read_output_lines, out_fd, tail);
  if (err_fd >= 0) err_reader = std::thread(read_output_lines, err_fd, tail);

  const auto pid = static_cast<std::uint32_t>(child->pid());
  std::optional<int> code = child->wait_for(limit);
  // No exit code means the limit passed. The wait() after the kill fills code in, so timed_out
  // must be remembered here to choose the right message.
  bool timed_out = !code;
  if (timed_out) {
    platform::kill_process_tree(pid);
    code = child->wait();
  }
  // A child the shell left behind may still hold the pipes: end the group so the readers finish.
  platform::kill_process_tree(pid);
  // The readers must be finished before the tail is copied, or the last lines could be missing. A
  // thread that was never started is not joinable, and joining it would throw.
  if (out_reader.joinable()) out_reader.join();
  if (err_reader.joinable()) err_reader.join();

  if (timed_out)
    return fail(command_line + " took longer than " + limit_text(limit) + ":\n" + failure_lines(take_lines(*tail)));
  if (*code == 0) return {};
  return fail(command_line + " failed:\n" + failure_lines(take_lines(*tail)));
}

Result<void> npm_install_job(const std::filesystem::path& dir, const std::filesystem::path& runtimes,
                             const NpmLimits& limits, const Settings& settings) {
  return run_npm_command(std::string(kInstallCommand), dir, runtimes, {}, limits.install, settings);
}

Result<std::string> npm_build_job(const std::filesystem::path& dir, const std::filesystem::path& runtimes,
                                  const std::string& base, const NpmLimits& limits, const Settings& settings) {
  std::error_code ec;
  // Files left from an earlier build must not end up in the new archive.
  std::filesystem::remove_all(dir / "dist", ec);
  auto built = run_npm_command(std::string(kBuildCommand), dir, runtimes, {{"VORNIX_BASE", base}}, limits.build,
                               settings);
  if (!built) return fail(built.error());
  return pack_dist(dir / "dist");
}

}  // namespace vornix::deploy
