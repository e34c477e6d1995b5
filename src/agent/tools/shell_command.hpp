#pragma once
// The pieces of run_shell_command (command_tools.hpp): the channel its two pipe readers send their
// chunks over, the reader itself, and the routine with the program's settings handed in.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/tools/command_tools.hpp"
#include "base/settings.hpp"
#include "base/unique_fd.hpp"

namespace vornix::agent::tools {

// Output kept of one command: the first and the last kKeptOutputBytes bytes; what lies between is
// counted and left out (the pipes are still read to their end).
inline constexpr std::size_t kKeptOutputBytes = 900'000;

// Chunks from the pipe readers to the calling thread: a locked queue with several senders and one
// receiver. It counts as disconnected once every sender is done and the queue is empty.
class ChunkChannel {
 public:
  explicit ChunkChannel(int senders) : senders_(senders) {}

  // False once the receiver has gone (the chunk is dropped).
  bool send(std::string chunk);
  // A sender ends; the last one disconnects the channel.
  void sender_done();
  // The receiver goes: later sends fail, so readers stop at their next chunk.
  void close_receiver();

  // Everything waiting now, in arrival order, without blocking.
  std::vector<std::string> take_waiting();
  enum class Wait { chunk, timed_out, disconnected };
  // Waits at most `limit` for one chunk.
  Wait receive_for(std::string& chunk, std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::string> queue_;
  int senders_;
  bool receiver_gone_ = false;
};

// A reader thread's body: forwards the pipe's bytes as chunks of at most 8192 bytes until end of
// stream, a read error or a receiver that has gone; then closes the pipe and ends its sending.
void command_pipe_reader(UniqueFd pipe, std::shared_ptr<ChunkChannel> channel);

// run_shell_command with the program's settings (data folder for the package caches, the PATH
// after the runtimes').
CommandResult run_shell_command(const Settings& settings, std::string_view command, std::uint64_t timeout_seconds,
                                const std::filesystem::path& dir, const std::filesystem::path& runtime_root,
                                const CancelCheck& is_cancelled, const ChildPidHook& on_child_pid);

}  // namespace vornix::agent::tools
