// Step 14: the terminal's shell, started on a pty the way the terminal view starts it, finds the
// workspace's python and runs it.

#include "base/clock.hpp"
#include "base/pool.hpp"
#include "base/utf8.hpp"
#include "pty/pseudo_console.hpp"
#include "pty/pty_module.hpp"
#include "pty/shell_rc.hpp"
#include "pty/utf8_chunk.hpp"
#include "selftest/command_runner.hpp"
#include "selftest/selftest_steps.hpp"
#include "selftest/text_channel.hpp"

namespace vornix::selftest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

constexpr std::uint16_t kRows = 30;
constexpr std::uint16_t kCols = 120;
// The shells we start (bash, busybox sh, the system's sh) all take POSIX sh: 65 bytes.
constexpr std::string_view kProbe = "command -v python; python -c 'print(6*7)'; echo PROBE_DONE; exit\r";
// ESC [ 6 n asks a terminal for its cursor position, and the reply has the form ESC [ row ; column
// R. No terminal view is attached here, so the step answers row 1, column 1 itself; a shell that
// waits for the reply would otherwise hang.
constexpr std::string_view kCursorQuery = "\x1b[6n";
constexpr std::string_view kCursorAnswer = "\x1b[1;1R";
constexpr auto kLoopLimit = 20s;
constexpr auto kQuietBeforeProbe = 300ms;
constexpr auto kSilentShellProbe = 5s;

// Applied to both sides of the path comparison, so neither the kind of slash nor ASCII case
// matters.
std::string slashes_lowered(std::string text) {
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  return utf8::lower_for_ascii_match(text);
}

// Counts matches that do not overlap. The word must not be empty, since the search moves on by its
// length.
std::size_t count_of(std::string_view text, std::string_view word) {
  std::size_t n = 0;
  for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + word.size())) ++n;
  return n;
}

}  // namespace

StepOutcome step_terminal_shell(const fs::path& root, const fs::path& workspace, const Settings& settings) {
  auto pair = pty::open_pty(kRows, kCols);
  if (!pair) return {false, "open pty: " + pair.error()};
  auto launch = pty::write_shell_rc(root, workspace, pty::runtime_shell_environment(root, workspace, settings));
  if (!launch) return {false, launch.error()};
  auto child = pty::spawn_on_slave(pair->slave, *launch);
  // The shell has its own copy of this end. While ours stayed open, the master would not see the
  // output end when the shell exits, so it is closed whether or not the spawn worked.
  pair->slave.reset();
  if (!child) return {false, "spawn shell: " + child.error()};

  auto reader = pair->master->make_reader();
  auto writer = pair->master->take_writer();
  if (!reader || !writer) {
    (*child)->terminate(std::shared_ptr<Clock>(std::shared_ptr<Clock>(), &system_clock()), 500ms);
    pair->master.reset();
    // The wait runs on a thread of its own, so the step can return its error without waiting for
    // the shell to end.
    spawn_thread([shell = *child] { shell->wait(); });
    return {false, "pty: " + (reader ? writer.error() : reader.error())};
  }
  // The reader owns the shell's handle too: once the output ends it reaps the shell.
  reader->child = *child;

  auto channel = std::make_shared<TextChannel>();
  spawn_thread([reader = std::make_shared<pty::PtyReader>(std::move(*reader)), channel] {
    // Kept across reads, because a read of up to 4096 bytes can stop in the middle of a UTF-8
    // character.
    std::string carry;
    char buffer[4096];
    for (;;) {
      auto n = reader->read(buffer, sizeof buffer);
      if (!n || *n == 0) break;
      channel->send(pty::decode_utf8_chunk(carry, std::string_view(buffer, *n)));
    }
    channel->close();
  });

  auto write = [&](std::string_view bytes) {
    if ((*writer)->write_all(bytes)) (void)(*writer)->flush();
  };
  std::string terminal;
  bool probe_sent = false;
  std::size_t mark = 0;
  const auto start = Steady::now();
  auto last_arrival = start;
  while (Steady::now() - start < kLoopLimit) {
    // The short deadline brings the loop round about ten times a second, so the quiet and silence
    // timers are checked even when no output comes.
    auto text = channel->receive(Steady::now() + 100ms);
    if (!text && channel->closed_and_empty()) break;
    if (text) {
      if (text->find(kCursorQuery) != std::string::npos) write(kCursorAnswer);
      terminal += *text;
      last_arrival = Steady::now();
    }
    if (!probe_sent) {
      const auto now = Steady::now();
      // Output followed by 300 ms of quiet is taken as a prompt waiting for input. A shell that
      // prints nothing, or never falls quiet, gets the probe after 5 s anyway.
      if ((!terminal.empty() && now - last_arrival >= kQuietBeforeProbe) || now - start >= kSilentShellProbe) {
        write(kProbe);
        probe_sent = true;
        // Output from before the probe must not count towards its end marker.
        mark = terminal.size();
      }
      continue;
    }
    const std::string_view after = std::string_view(terminal).substr(mark);
    // The terminal echoes the typed command, which also contains PROBE_DONE, but there a semicolon
    // follows it. A line end right after the word, or a second occurrence, therefore means that
    // echo really ran.
    if (after.find("PROBE_DONE\r\n") != std::string_view::npos || count_of(after, "PROBE_DONE") >= 2) break;
  }
  (*child)->terminate(std::shared_ptr<Clock>(std::shared_ptr<Clock>(), &system_clock()), 500ms);

  // The .venv path is expected from "command -v python". The probe spells the sum as 6*7, so its
  // echo does not supply the 42; python has to print it.
  const bool passed = slashes_lowered(terminal).find(slashes_lowered((workspace / ".venv").string())) !=
                          std::string::npos &&
                      terminal.find("42") != std::string::npos;
  // Closing the primary end ends the pty and with it the reader, which then reaps the shell.
  writer->reset();
  pair->master.reset();
  return {passed, last_lines(terminal, 8)};
}

}  // namespace vornix::selftest
