#pragma once
// Reading tsserver's standard output: "Content-Length:" frames whose JSON bodies are handed to
// the diagnostics run over a small channel. Only responses are passed on; events, junk between
// frames and bodies that do not parse are dropped.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <utility>

#include "base/clock.hpp"
#include "base/json_fwd.hpp"
#include "base/unique_fd.hpp"

namespace vornix::dev {

// A frame announcing more than this ends the reader: a wrong header must not make it allocate
// without bound.
inline constexpr unsigned long long kMaxTsBodyBytes = 64ull << 20;
// Lines searched for a header, and separator lines, keep at most this much; the rest of a longer
// line is read and thrown away.
inline constexpr std::size_t kMaxTsLineBytes = 64 << 10;
inline constexpr std::size_t kTsReadBufferBytes = 8192;

// The channel between one reader (the only sender) and one receiver. Unbounded: the receiver
// drains it while it waits for an answer.
struct ResponseQueue;

class ResponseSender {
 public:
  explicit ResponseSender(std::shared_ptr<ResponseQueue> queue) : queue_(std::move(queue)) {}
  ResponseSender(ResponseSender&&) noexcept = default;
  ResponseSender& operator=(ResponseSender&&) noexcept;
  ~ResponseSender();  // the receiver then sees the channel disconnected

  // False when the receiver is gone (the value is dropped).
  bool send(Json value);

 private:
  void disconnect();
  std::shared_ptr<ResponseQueue> queue_;
};

enum class ReceiveError { timed_out, disconnected };

class ResponseReceiver {
 public:
  explicit ResponseReceiver(std::shared_ptr<ResponseQueue> queue) : queue_(std::move(queue)) {}
  ResponseReceiver(ResponseReceiver&&) noexcept = default;
  ResponseReceiver& operator=(ResponseReceiver&&) noexcept;
  ~ResponseReceiver();  // the sender's next send then fails

  // The next value, waiting until `deadline` on `clock`. Values already queued are handed out
  // before a disconnection is reported. The wait is sliced, so a test's fake clock moved by
  // another thread ends it.
  std::expected<Json, ReceiveError> receive_until(Clock& clock, std::chrono::steady_clock::time_point deadline);

 private:
  void close();
  std::shared_ptr<ResponseQueue> queue_;
};

std::pair<ResponseSender, ResponseReceiver> response_channel();

// Reads up to `size` bytes into `buffer`: the count, 0 at the end of the stream, negative on a
// failure (an interrupted read is retried inside).
using ReadFn = std::function<ssize_t(char* buffer, std::size_t size)>;

// The frame loop over any byte source; returns when the stream ends or fails, when a frame
// announces more than kMaxTsBodyBytes, or when the receiver is gone.
void read_tsserver_frames(const ReadFn& read, ResponseSender& sender);

// Thread body: the frame loop over tsserver's standard output. Closes the pipe and drops the
// sender when it ends.
void tsserver_reader_loop(UniqueFd output, ResponseSender sender);

}  // namespace vornix::dev
