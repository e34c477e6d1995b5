#include "pty/pty_reader.hpp"

#include <nlohmann/json.hpp>
#include <optional>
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

}  // namespace

void pty_reader_loop(std::shared_ptr<PtyState> state, std::shared_ptr<shell::EventSink> events, PtyReader reader,
                     std::uint32_t id) {
  try {
    std::vector<char> buffer(kReadBufferSize, 0);
    std::string carry;
    for (;;) {
      auto n = reader.read(buffer.data(), buffer.size());
      if (!n || *n == 0) break;  // EIO once the shell side is gone: the end of the output
      std::string text = decode_utf8_chunk(carry, std::string_view(buffer.data(), *n));
      if (!text.empty()) send(*events, "pty-output", pty_output_payload(id, text));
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
