#pragma once
// The terminal commands of the page: start a shell in an activity folder, type into it, resize
// it, end it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "pty/pty_state.hpp"
#include "pty/shell_rc.hpp"
#include "shell/bridge.hpp"

namespace vornix::pty {

inline constexpr const char* kNoSuchTerminal = "no such terminal";
// How long an ended terminal's shell has between the hang-up and the kill.
inline constexpr std::chrono::milliseconds kKillGrace{1000};
inline constexpr std::size_t kReaderStackBytes = 2 << 20;

// What starting a terminal needs from the folders and the runtimes.
struct PtySpawnServices {
  std::function<bool(const std::filesystem::path&)> dir_in_workspace;
  // Unpacks the runtimes when needed and prepares the activity's Python environment. Blocking;
  // gives the runtimes root or the preparation's error text.
  std::function<Result<std::filesystem::path>(const std::filesystem::path& activity)> prepare_runtimes;
  std::function<ShellEnvironment(const std::filesystem::path& runtimes_root, const std::filesystem::path& activity)>
      shell_environment;
};

// Checks the folder, prepares the runtimes on the blocking pool, then starts the shell.
Result<std::uint32_t> pty_spawn(const std::shared_ptr<PtyState>& state, const std::shared_ptr<shell::EventSink>& events,
                                const PtySpawnServices& services, std::uint16_t cols, std::uint16_t rows,
                                const std::string& workspace);

// Starts the shell of `activity` on a new pty, puts it into the table and starts its reader.
// Gives the new terminal id.
Result<std::uint32_t> pty_open_shell(const std::shared_ptr<PtyState>& state,
                                     const std::shared_ptr<shell::EventSink>& events,
                                     const std::filesystem::path& runtimes_root, const std::filesystem::path& activity,
                                     const ShellEnvironment& environment, std::uint16_t cols, std::uint16_t rows);

// The bytes of `data` exactly as given. The table lock is held only to find the terminal.
Result<void> pty_write(PtyState& state, std::uint32_t id, std::string_view data);

// The page wrote `units` (UTF-16 code units) of the terminal's output into its widget.
Result<void> pty_ack(PtyState& state, std::uint32_t id, std::uint32_t units);

Result<void> pty_resize(PtyState& state, std::uint32_t id, std::uint16_t cols, std::uint16_t rows);

// Removes the terminal and asks its shell to end (hang-up, then a kill after `grace`). An
// unknown id is no error. Its reader then sends "pty-exit".
Result<void> pty_kill(PtyState& state, std::uint32_t id, std::shared_ptr<Clock> clock = nullptr,
                      std::chrono::milliseconds grace = kKillGrace);

}  // namespace vornix::pty
