#include "agent/tools/shell_command.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/utf8.hpp"
#include "platform/env_pairs.hpp"
#include "platform/process.hpp"
#include "runtimes/child_env.hpp"


namespace vornix::agent::tools {

namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kChunkBytes = 8192;
constexpr milliseconds kPollTick{50};
constexpr milliseconds kDrainTime{1500};
constexpr milliseconds kDrainTick{100};
// How long the shell may take to go after its tree was killed (a process stuck in the kernel
// would otherwise hold the call for ever).
constexpr milliseconds kKilledShellWait{5000};

// Marks the run as non-interactive for npm, pip, git and Python, over the runtime environment.
const std::pair<const char*, const char*> kCommandEnv[] = {
    {"CI", "1"},
    {"npm_config_yes", "true"},
    {"PIP_NO_INPUT", "1"},
    {"PYTHONUNBUFFERED", "1"},
    {"GIT_TERMINAL_PROMPT", "0"},
};

// How the shell ended, seen without reaping it: its pid stays taken (a zombie) until reap(), so
// nothing that still holds the pid (agent_cancel's table) can hit a stranger that reused it.
struct End {
  std::optional<int> exit_code;  // none: ended by a signal
};

Result<std::optional<End>> peek_end(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno == EINTR) return std::optional<End>();
    return fail(std::strerror(errno));
  }
  if (info.si_pid == 0) return std::optional<End>();
  End end;
  if (info.si_code == CLD_EXITED) end.exit_code = info.si_status;
  return std::optional<End>(end);
}

// Waits at most `limit` for the shell to end; none when it has not (or cannot be asked).
std::optional<End> wait_end(pid_t pid, milliseconds limit) {
  const auto deadline = SteadyClock::now() + limit;
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  while (true) {
    auto seen = peek_end(pid);
    if (!seen) return std::nullopt;
    if (*seen) return **seen;
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - SteadyClock::now());
    if (left.count() <= 0) return std::nullopt;
    if (pidfd) {
      pollfd p{pidfd.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
    } else {
      std::this_thread::sleep_for(std::min(left, milliseconds(10)));
    }
  }
}

// The command's output, bounded: the head and the tail, with the bytes between counted.
class KeptOutput {
 public:
  void append(std::string_view bytes) {
    if (head_.size() < kKeptOutputBytes) {
      const std::size_t take = std::min(bytes.size(), kKeptOutputBytes - head_.size());
      head_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
    }
    if (bytes.empty()) return;
    tail_.append(bytes);
    // Trimmed in steps, so that each byte is moved a bounded number of times.
    if (tail_.size() >= 2 * kKeptOutputBytes) drop_tail_excess();
  }

  // Decoded text with "\r\n" as "\n"; the left-out bytes marked where they were.
  std::string text() {
    drop_tail_excess();
    if (left_out_ == 0) return decode(head_ + tail_);
    return decode(head_) + "\n[… " + std::to_string(left_out_) + " bytes of output left out …]\n" + decode(tail_);
  }

 private:
  void drop_tail_excess() {
    if (tail_.size() <= kKeptOutputBytes) return;
    const std::size_t drop = tail_.size() - kKeptOutputBytes;
    tail_.erase(0, drop);
    left_out_ += drop;
  }

  static std::string decode(std::string_view bytes) {
    std::string text = utf8::decode_lossy(bytes);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      out += text[i];
    }
    return out;
  }

  std::string head_, tail_;
  std::uint64_t left_out_ = 0;
};

std::optional<std::thread> start_reader(int fd, const std::shared_ptr<ChunkChannel>& channel) {
  UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!own) return std::nullopt;
  try {
    return std::thread(command_pipe_reader, std::move(own), channel);
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace

bool ChunkChannel::send(std::string chunk) {
  {
    std::lock_guard lock(mutex_);
    if (receiver_gone_) return false;
    queue_.push_back(std::move(chunk));
  }
  arrived_.notify_one();
  return true;
}

void ChunkChannel::sender_done() {
  {
    std::lock_guard lock(mutex_);
    if (senders_ > 0) --senders_;
  }
  arrived_.notify_all();
}

void ChunkChannel::close_receiver() {
  std::lock_guard lock(mutex_);
  receiver_gone_ = true;
  queue_.clear();
}

std::vector<std::string> ChunkChannel::take_waiting() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
  queue_.clear();
  return out;
}

ChunkChannel::Wait ChunkChannel::receive_for(std::string& chunk, milliseconds limit) {
  std::unique_lock lock(mutex_);
  arrived_.wait_for(lock, limit, [&] { return !queue_.empty() || senders_ == 0; });
  if (!queue_.empty()) {
    chunk = std::move(queue_.front());
    queue_.pop_front();
    return Wait::chunk;
  }
  return senders_ == 0 ? Wait::disconnected : Wait::timed_out;
}

void command_pipe_reader(UniqueFd pipe, std::shared_ptr<ChunkChannel> channel) {
  char buffer[kChunkBytes];
  while (true) {
    const ssize_t n = ::read(pipe.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (!channel->send(std::string(buffer, static_cast<std::size_t>(n)))) break;
  }
  pipe.reset();
  channel->sender_done();
}

CommandResult run_shell_command(const Settings& settings, std::string_view command, std::uint64_t timeout_seconds,
                                const std::filesystem::path& dir, const std::filesystem::path& runtime_root,
                                const CancelCheck& is_cancelled, const ChildPidHook& on_child_pid) {
  if (utf8::trim(command).empty()) return {false, "command is required"};

  platform::SpawnOptions options = runtimes::build_shell_command(std::string(command), dir, runtime_root, settings);
  options.pipe_stdout = true;
  options.pipe_stderr = true;
  // Programs the command leaves running in the background outlive it, but not the program.
  options.kill_on_exit = true;
  if (!options.env) options.env = runtimes::current_environment();
  for (const auto& [name, value] : kCommandEnv) platform::set_env(*options.env, name, value);

  auto started = platform::spawn(options);
  if (!started) return {false, "could not start the shell: " + started.error()};
  platform::Child& child = *started;
  const pid_t pid = child.pid();
  if (on_child_pid) on_child_pid(pid);

  auto channel = std::make_shared<ChunkChannel>(2);
  for (int fd : {child.stdout_fd(), child.stderr_fd()}) {
    auto reader = start_reader(fd, channel);
    if (reader) {
      reader->detach();
    } else {
      channel->sender_done();
    }
  }

  KeptOutput output;
  auto take_waiting = [&] {
    for (const std::string& chunk : channel->take_waiting()) output.append(chunk);
  };

  std::optional<End> end;
  std::string note;
  bool can_reap = true;
  const auto start = SteadyClock::now();
  const auto limit = std::chrono::seconds(std::min<std::uint64_t>(timeout_seconds, 1ULL << 40));
  auto stop_tree = [&](std::string why) {
    platform::kill_process_tree(static_cast<std::uint32_t>(pid));
    can_reap = wait_end(pid, kKilledShellWait).has_value();
    note = std::move(why);
  };
  while (true) {
    take_waiting();
    auto seen = peek_end(pid);
    if (!seen) {
      note = "[error waiting for the command: " + seen.error() + "]";
      can_reap = false;
      break;
    }
    if (*seen) {
      end = **seen;
      break;
    }
    if (is_cancelled && is_cancelled()) {
      stop_tree("[stopped by the student]");
      break;
    }
    const auto ran = std::max(SteadyClock::now() - start, SteadyClock::duration::zero());
    if (ran > limit) {
      stop_tree("[timed out after " + std::to_string(timeout_seconds) +
                "s and was stopped — run long-lived programs in the background]");
      break;
    }
    std::this_thread::sleep_for(kPollTick);
  }

  // What the readers still have, for a little while: a background program may hold a pipe open.
  const auto drain_end = SteadyClock::now() + kDrainTime;
  while (SteadyClock::now() < drain_end) {
    std::string chunk;
    const auto got = channel->receive_for(chunk, kDrainTick);
    if (got == ChunkChannel::Wait::chunk) output.append(chunk);
    if (got == ChunkChannel::Wait::disconnected) break;
  }
  channel->close_receiver();

  if (on_child_pid) on_child_pid(std::nullopt);
  if (can_reap) (void)child.wait();

  std::string text = output.text();
  if (utf8::trim(text).empty()) {
    text = "(no output)";
  } else {
    text.resize(utf8::trim_end(text).size());
  }
  std::string tail;
  if (end && end->exit_code) {
    tail = "[exit code " + std::to_string(*end->exit_code) + "]";
  } else if (!note.empty()) {
    tail = note;
  } else {
    tail = "[ended]";
  }
  const bool ok = end && end->exit_code == 0;
  return {ok, "$ " + std::string(command) + "\n" + text + "\n" + tail};
}

}  // namespace vornix::agent::tools
