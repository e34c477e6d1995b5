#pragma once
// The reader of one terminal's output: each burst of output becomes one "pty-output" event to
// the main window; at the end the terminal leaves the table and "pty-exit" follows.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "pty/pseudo_console.hpp"
#include "pty/pty_state.hpp"
#include "shell/bridge.hpp"

namespace vornix::pty {

inline constexpr std::size_t kReadBufferSize = 8192;

// A print loop writes a line at a time, so a read right after each write would turn it into tens
// of thousands of tiny events a second, more than the page can take. After a read, output that
// follows within kGatherGap joins the same event, until the buffer is full or kGatherLimit has
// passed since the first byte. Typed input echoes as a lone read, so it waits only kGatherGap.
inline constexpr std::chrono::microseconds kGatherGap{2000};
inline constexpr std::chrono::microseconds kGatherLimit{8000};
// Until the page paces the output by what it has written (OutputWindow), a writer that fills the
// buffer at once (a file printed whole) would send more than the page can draw; after a full
// buffer the next read then waits this long, so the rest stays in the pty and holds the writer up.
inline constexpr std::chrono::microseconds kFullPause{4000};

// Event payloads: {"id": id, "data": text} and the bare id.
std::string pty_output_payload(std::uint32_t id, const std::string& text);
std::string pty_exit_payload(std::uint32_t id);

// Runs until the output ends; then the terminal is removed from the table (unless its lock is
// poisoned), "pty-exit" is sent and the shell is reaped. Reads no further ahead of the page than
// `output` allows.
void pty_reader_loop(std::shared_ptr<PtyState> state, std::shared_ptr<shell::EventSink> events, PtyReader reader,
                     std::uint32_t id, std::shared_ptr<OutputWindow> output);

}  // namespace vornix::pty
