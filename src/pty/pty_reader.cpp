#include "pty/pty_reader.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <vector>

#include "pty/utf8_chunk.hpp"

namespace vornix::pty {

std::string pty_output_payload(std::uint32_t id, const std::string& text) {
  return "{\"id\":" + std::to_string(id) + ",\"data\":" + nlohmann::json(text).dump() + "}";
}

std::string pty_exit_payload(std::uint32_t id) { return std::to_string(id); }

namespace {

void send(shell::EventSink& events, std::string_view name, std::string payload) {
  try {
    events.emit(name, std::move(payload));
  } catch (...) {
    // A page that is not listening must not stop the reader.
  }
}

// Whether `fd` has output (or its end) within `wait`.
bool readable_within(int fd, std::chrono::microseconds wait) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + wait;
  for (;;) {
    const auto left = duration_cast<nanoseconds>(deadline - steady_clock::now());
    if (left <= nanoseconds::zero()) return false;
    const auto whole = duration_cast<seconds>(left);
    const timespec ts{static_cast<time_t>(whole.count()), static_cast<long>((left - whole).count())};
    pollfd p{fd, POLLIN, 0};
    const int r = ::ppoll(&p, 1, &ts, nullptr);
    if (r > 0) return true;  // POLLHUP and POLLERR too: the read then reports the end
    if (r == 0 || errno != EINTR) return false;
  }
}

struct Burst {
  std::size_t size = 0;
  bool ended = false;  // the output ended (or failed) after `size` bytes
};

// One blocking read, then whatever follows closely, into `buffer`.
Burst read_burst(PtyReader& reader, std::vector<char>& buffer) {
  using namespace std::chrono;
  Burst burst;
  auto n = reader.read(buffer.data(), buffer.size());
  if (!n || *n == 0) return {0, true};
  burst.size = *n;
  const auto limit = steady_clock::now() + kGatherLimit;
  while (burst.size < buffer.size()) {
    const auto left = duration_cast<microseconds>(limit - steady_clock::now());
    if (left <= microseconds::zero() || !readable_within(reader.fd.get(), std::min(left, kGatherGap))) break;
    n = reader.read(buffer.data() + burst.size, buffer.size() - burst.size);
    if (!n || *n == 0) {
      burst.ended = true;
      break;
    }
    burst.size += *n;
  }
  return burst;
}

}  // namespace

void pty_reader_loop(std::shared_ptr<PtyState> state, std::shared_ptr<shell::EventSink> events, PtyReader reader,
                     std::uint32_t id, std::shared_ptr<OutputWindow> output) {
  try {
    std::vector<char> buffer(kReadBufferSize, 0);
    std::string carry;
    for (bool done = false; !done;) {
      // Rather in the pty, holding the writer up, than queued for the window.
      output->wait_for_room();
      // A read fails with EIO once the shell side is gone: the end of the output.
      const Burst burst = read_burst(reader, buffer);
      done = burst.ended;
      if (burst.size == 0) continue;
      std::string text = decode_utf8_chunk(carry, std::string_view(buffer.data(), burst.size));
      if (!text.empty()) {
        // Counted before it goes: the page may tell it was written before send returns.
        output->sent(utf16_length(text));
        send(*events, "pty-output", pty_output_payload(id, text));
      }
      if (burst.size == buffer.size() && !done && !output->paced()) std::this_thread::sleep_for(kFullPause);
    }

    std::optional<PtySession> ended;
    try {
      (void)state->sessions.write([&](auto& sessions) {
        auto it = sessions.find(id);
        if (it == sessions.end()) return;
        ended.emplace(std::move(it->second));
        sessions.erase(it);
      });
    } catch (...) {
    }
    ended.reset();
    send(*events, "pty-exit", pty_exit_payload(id));
  } catch (...) {
    // A reader thread never takes the program down.
  }
  // `reader` is released last: it reaps the shell.
}

}  // namespace vornix::pty
