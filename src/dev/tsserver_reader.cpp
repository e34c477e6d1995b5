/*
 * Moves tsserver's answers from a byte stream to a run that waits for them. The frame loop finds a
 * header line, reads the body it announces and sends the parsed value on if it is a response. Both
 * channel ends share one queue and leave it by setting a flag there. A gone receiver makes send
 * fail, which ends the frame loop; a gone sender is reported to the receiver only once the queue
 * is empty.
 */
#include "dev/tsserver_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/shared/json_text.hpp"
#include "base/utf8.hpp"

namespace vornix::dev {

// Shared by the two ends and touched only under mutex. The flags go from false to true and are not
// set back.
struct ResponseQueue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Json> values;
  bool sender_gone = false;
  bool receiver_gone = false;
};

std::pair<ResponseSender, ResponseReceiver> response_channel() {
  auto queue = std::make_shared<ResponseQueue>();
  return {ResponseSender(queue), ResponseReceiver(queue)};
}

// ---- sender ----

void ResponseSender::disconnect() {
  if (!queue_) return;
  {
    // The flag is set under the lock: a receiver that has just found it false is already waiting
    // when the notification comes, and cannot miss it.
    std::lock_guard lock(queue_->mutex);
    queue_->sender_gone = true;
  }
  queue_->ready.notify_all();
  queue_.reset();
}

ResponseSender& ResponseSender::operator=(ResponseSender&& other) noexcept {
  if (this != &other) {
    disconnect();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

ResponseSender::~ResponseSender() { disconnect(); }

bool ResponseSender::send(Json value) {
  if (!queue_) return false;
  {
    std::lock_guard lock(queue_->mutex);
    if (queue_->receiver_gone) return false;
    queue_->values.push_back(std::move(value));
  }
  queue_->ready.notify_one();
  return true;
}

// ---- receiver ----

void ResponseReceiver::close() {
  if (!queue_) return;
  std::lock_guard lock(queue_->mutex);
  queue_->receiver_gone = true;
  queue_->values.clear();
  queue_.reset();
}

ResponseReceiver& ResponseReceiver::operator=(ResponseReceiver&& other) noexcept {
  if (this != &other) {
    close();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

ResponseReceiver::~ResponseReceiver() { close(); }

std::expected<Json, ReceiveError> ResponseReceiver::receive_until(Clock& clock,
                                                                  std::chrono::steady_clock::time_point deadline) {
  if (!queue_) return std::unexpected(ReceiveError::disconnected);
  // Slices keep a fake clock's deadline in reach without waking a real one often.
  constexpr auto kSlice = std::chrono::milliseconds(20);
  std::unique_lock lock(queue_->mutex);
  while (true) {
    // Values come before both other checks, so an answer already queued is returned even after the
    // deadline.
    if (!queue_->values.empty()) {
      Json value = std::move(queue_->values.front());
      queue_->values.pop_front();
      return value;
    }
    if (queue_->sender_gone) return std::unexpected(ReceiveError::disconnected);
    const auto now = clock.steady_now();
    if (now >= deadline) return std::unexpected(ReceiveError::timed_out);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // The cast drops part of a millisecond; the added one keeps the last wait from being zero and
    // the loop from spinning. With 0.4 ms left the wait is 1 ms, with 500 ms left it is one 20 ms
    // slice.
    queue_->ready.wait_for(lock, std::min<std::chrono::milliseconds>(left + std::chrono::milliseconds(1), kSlice));
  }
}

// ---- the frame loop ----

namespace {

constexpr std::string_view kHeader = "Content-Length:";

enum class LineRead { line, end, failed };

// The bytes from pos_ to end_ are read but not yet used. read_line and read_exact share them, so
// the part of a body that arrived together with its header is not lost. Holds only a reference to
// the read function, which must outlive it.
class FrameInput {
 public:
  explicit FrameInput(const ReadFn& read) : read_(read) {}

  // One line up to and including "\n" (or to the end of the stream) into `line`, keeping at most
  // kMaxTsLineBytes of it. `end` when the stream gave nothing at all.
  LineRead read_line(std::string& line) {
    line.clear();
    bool got_any = false;
    bool cut = false;
    while (true) {
      if (pos_ == end_) {
        const ssize_t n = read_(buffer_, sizeof buffer_);
        if (n < 0) return LineRead::failed;
        if (n == 0) break;
        pos_ = 0;
        end_ = static_cast<std::size_t>(n);
      }
      got_any = true;
      const char* start = buffer_ + pos_;
      const void* nl = std::memchr(start, '\n', end_ - pos_);
      const std::size_t take = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1 : end_ - pos_;
      // A 70000-byte line keeps its first 65536 bytes; after that room is 0 and the rest is only
      // skipped, so the next call still starts at a new line.
      const std::size_t room = kMaxTsLineBytes - line.size();
      if (take > room) cut = true;
      line.append(start, std::min(take, room));
      pos_ += take;
      if (nl) break;
    }
    if (!got_any) return LineRead::end;
    // A line must be UTF-8; where it was cut, a character split by the cut is no fault.
    std::string_view kept = line;
    // Steps back over up to three continuation bytes and drops them with their lead byte from the
    // check; line itself keeps them. A cut after E2 82 gives back = 1 and removes both bytes.
    if (cut) {
      std::size_t back = 0;
      while (back < 3 && back < kept.size() &&
             (static_cast<unsigned char>(kept[kept.size() - 1 - back]) & 0xC0) == 0x80)
        ++back;
      if (back < kept.size() && static_cast<unsigned char>(kept[kept.size() - 1 - back]) >= 0xC0)
        kept.remove_suffix(back + 1);
    }
    return utf8::is_valid(kept) ? LineRead::line : LineRead::failed;
  }

  // Exactly body.size() bytes; false when the stream fails or ends first.
  bool read_exact(std::string& body) {
    std::size_t filled = std::min(body.size(), end_ - pos_);
    std::memcpy(body.data(), buffer_ + pos_, filled);
    pos_ += filled;
    while (filled < body.size()) {
      const std::size_t missing = body.size() - filled;
      // The buffer is used up here. A direct read asks for no more than the missing bytes, so it
      // cannot swallow the next frame; a shorter rest goes through the buffer, where bytes beyond
      // the body stay for read_line.
      if (missing >= sizeof buffer_) {
        // Large bodies go straight into their own buffer: copied once.
        const ssize_t n = read_(body.data() + filled, missing);
        if (n <= 0) return false;
        filled += static_cast<std::size_t>(n);
        continue;
      }
      const ssize_t n = read_(buffer_, sizeof buffer_);
      if (n <= 0) return false;
      pos_ = 0;
      end_ = static_cast<std::size_t>(n);
      const std::size_t take = std::min(missing, end_);
      std::memcpy(body.data() + filled, buffer_, take);
      pos_ = take;
      filled += take;
    }
    return true;
  }

 private:
  const ReadFn& read_;
  char buffer_[kTsReadBufferBytes];
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// The announced length: an optional "+" and decimal digits that fit in 64 bits.
std::optional<unsigned long long> parse_length(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned digit = static_cast<unsigned>(c - '0');
    // Tests for overflow before multiplying: 18446744073709551615 passes, since
    // 1844674407370955161 equals (max - 5) / 10, and the same number ending in 6 is refused.
    if (value > (~0ull - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

bool is_response(const Json& value) {
  if (!value.is_object()) return false;
  auto it = value.find("type");
  return it != value.end() && it->is_string() && it->get_ref<const std::string&>() == "response";
}

}  // namespace

void read_tsserver_frames(const ReadFn& read, ResponseSender& sender) {
  auto input = std::make_unique<FrameInput>(read);
  std::string line;
  while (true) {
    const LineRead got = input->read_line(line);
    if (got != LineRead::line) return;
    const std::string_view trimmed = utf8::trim(line);
    if (trimmed.size() < kHeader.size() || !trimmed.starts_with(kHeader)) continue;
    const auto length = parse_length(utf8::trim(trimmed.substr(kHeader.size())));
    if (!length) continue;
    if (*length > kMaxTsBodyBytes) return;

    std::string separator;
    // Exactly one line is taken as the separator, whatever it holds; the body starts right after
    // it.
    if (input->read_line(separator) == LineRead::failed) return;

    std::string body(static_cast<std::size_t>(*length), '\0');
    if (!input->read_exact(body)) return;
    auto value = agent::parse_json(body);
    // The body has been consumed in full, so dropping it leaves the stream at the next frame.
    if (!value || !is_response(*value)) continue;
    if (!sender.send(std::move(*value))) return;
  }
}

void tsserver_reader_loop(UniqueFd output, ResponseSender sender) {
  const int fd = output.get();
  ReadFn read = [fd](char* buffer, std::size_t size) -> ssize_t {
    while (true) {
      const ssize_t n = ::read(fd, buffer, size);
      if (n < 0 && errno == EINTR) continue;
      return n;
    }
  };
  // An exception leaving a thread's function would end the whole process.
  try {
    read_tsserver_frames(read, sender);
  } catch (...) {
    // A failed allocation or a parser fault ends this reader like a failed read.
  }
  output.reset();
}

}  // namespace vornix::dev
