#pragma once
// The pseudo-terminal launcher: a pty pair of a given size, a shell started on its slave side as
// the leader of a new session, the master side's reader, writer and resizing, and the shell's
// handle (terminate, reap). Every descriptor is close-on-exec so that no other child keeps the
// slave side open and holds a terminal's output from ending.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "platform/process.hpp"

namespace vornix::pty {

// A process description for the launcher, not started yet.
struct ShellLaunch {
  std::string program;            // a path, or a bare name looked up on the PATH of `env`
  std::vector<std::string> args;  // after the program name
  std::string cwd;
  platform::EnvPairs env;  // the whole environment of the shell
};

// The shell process. Its process group is its own (it leads a new session).
class ShellChild : public std::enable_shared_from_this<ShellChild> {
 public:
  explicit ShellChild(pid_t pid) : pid_(pid) {}
  ShellChild(const ShellChild&) = delete;
  ShellChild& operator=(const ShellChild&) = delete;

  pid_t pid() const { return pid_; }

  // Hang-up to the shell's group now and, unless the shell has been reaped within `grace`, a
  // kill to the group then (an interactive shell may ignore the hang-up). Does not wait.
  void terminate(std::shared_ptr<Clock> clock, std::chrono::milliseconds grace);

  // Blocks until the shell ends and reaps it; the exit code, or 128+signal.
  int wait();

 private:
  void signal_group_unless_reaped(int sig);

  pid_t pid_;
  std::mutex mutex_;  // reaping and signalling exclude each other: a reaped pid may be reused
  bool reaped_ = false;
  int code_ = -1;
};

// The master side's reading end, with the shell it belongs to: releasing it reaps the shell, so
// that every terminal's shell is waited for once its output has ended.
struct PtyReader {
  UniqueFd fd;
  std::shared_ptr<ShellChild> child;

  PtyReader() = default;
  PtyReader(PtyReader&&) = default;
  PtyReader& operator=(PtyReader&&) = default;
  ~PtyReader();

  // At most `size` bytes; 0 at the end of the output. Fails with the system's text.
  Result<std::size_t> read(char* buffer, std::size_t size);
};

// The master side's writing end. Writes of one terminal are serialised here, not under any table
// lock, so that a shell that stops reading holds up only its own terminal.
class PtyWriter {
 public:
  explicit PtyWriter(UniqueFd fd) : fd_(std::move(fd)) {}
  // All bytes, retried until written. Fails with the system's text.
  Result<void> write_all(std::string_view bytes);
  Result<void> flush();

 private:
  std::mutex mutex_;
  UniqueFd fd_;
};

class PtyMaster {
 public:
  explicit PtyMaster(UniqueFd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }
  Result<void> resize(std::uint16_t rows, std::uint16_t cols);
  Result<PtyReader> make_reader() const;
  Result<std::shared_ptr<PtyWriter>> take_writer() const;

 private:
  UniqueFd fd_;
};

struct PtyPair {
  std::unique_ptr<PtyMaster> master;
  UniqueFd slave;
};

// A pty of `rows` × `cols` character cells.
Result<PtyPair> open_pty(std::uint16_t rows, std::uint16_t cols);

// Starts the process on the slave side: a new session with the slave as its controlling terminal
// and as standard input, output and error. Fails with the system's text (also for a program that
// cannot be run or a working folder that cannot be entered).
Result<std::shared_ptr<ShellChild>> spawn_on_slave(const UniqueFd& slave, const ShellLaunch& launch);

}  // namespace vornix::pty
