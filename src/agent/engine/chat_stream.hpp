#pragma once
// Reading the relay's server-sent event stream into a ChatReply.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/engine/ai_error.hpp"

namespace vornix::agent {

struct PendingToolCall {
  std::string id, name, arguments;
  bool operator==(const PendingToolCall&) const = default;
};

// The answer of one attempt, assembled piece by piece.
struct ChatReply {
  std::string content;
  std::vector<PendingToolCall> tool_calls;  // position i: the call with index i
  std::vector<nlohmann::json> reasoning_details;
  std::optional<std::string> finish_reason;
  std::optional<nlohmann::json> usage;
};

struct ChatCompletion {
  ChatReply reply;
  bool complete = false;  // false with output: the answer was cut short
};

using ChatResult = std::expected<ChatCompletion, AiError>;

// Where text, thinking and queue-wait events go while a reply streams; what each kind passes on.
class StreamSink {
 public:
  using Emit = std::function<void(nlohmann::json payload)>;
  static StreamSink live(Emit emit) { return StreamSink(Kind::kLive, std::move(emit)); }
  static StreamSink text_only(Emit emit) { return StreamSink(Kind::kTextOnly, std::move(emit)); }
  static StreamSink quiet() { return StreamSink(Kind::kQuiet, nullptr); }

  void text(std::string_view piece) const;
  void thinking(std::string_view piece) const;
  void wait(std::uint64_t queued, std::uint64_t waited_ms) const;

 private:
  enum class Kind { kLive, kTextOnly, kQuiet };
  StreamSink(Kind kind, Emit emit) : kind_(kind), emit_(std::move(emit)) {}
  Kind kind_;
  Emit emit_;
};

// How the last piece of reasoning text was indexed; decides the paragraph breaks between pieces.
struct ReasoningCursor {
  enum class State { kStart, kUnindexed, kIndexed } state = State::kStart;
  std::uint64_t index = 0;
};

// Limits against a relay that misbehaves: memory must not grow without bound.
inline constexpr std::size_t kMaxToolCalls = 256;
inline constexpr std::size_t kMaxStreamLine = 16u << 20;
// What one reply may bring in total: its text, reasoning (the thinking pieces and the reasoning
// details) and tool calls (ids, names and arguments).
inline constexpr std::size_t kMaxReplyBytes = 16u << 20;

// Everything one attempt builds from the lines it has handled.
struct StreamAttempt {
  ChatReply reply;
  ReasoningCursor cursor;
  std::size_t reply_bytes = 0;       // counted against kMaxReplyBytes
  // Grows with every byte of text, thinking or tool calls and with every queue wait: what counts
  // against the idle limit. Empty deltas, keep-alive comments and other lines leave it.
  std::uint64_t progress = 0;
  std::uint64_t queue_waits = 0;     // the queue-wait notices among it
  std::optional<AiError> error;      // filled by error chunks; a later one replaces an earlier one
  std::optional<std::string> fatal;  // the stream broke a limit and must end
};

struct SseData {
  enum class Kind { kNothing, kDone, kValue } kind = Kind::kNothing;
  nlohmann::json value;
};

SseData parse_sse_data_line(std::string_view line);

// Handles one raw line (its 0x0A included); true when it was the "[DONE]" line.
bool handle_stream_line(const StreamSink& sink, StreamAttempt& attempt, std::string_view line);

// Handles one parsed chunk. handle_stream_line takes a quicker road for the usual chunks that
// must end in the same state; this is the reference for it.
void handle_stream_chunk(const StreamSink& sink, StreamAttempt& attempt, const nlohmann::json& chunk);

std::string delta_reasoning_text(const nlohmann::json* delta, ReasoningCursor& cursor);
// False when an index lies beyond kMaxToolCalls (nothing more of that delta is applied).
bool apply_tool_call_delta(std::vector<PendingToolCall>& calls, const nlohmann::json* delta);
void merge_reasoning_details(std::vector<nlohmann::json>& details, const nlohmann::json* delta);
std::vector<PendingToolCall> finish_tool_calls(std::vector<PendingToolCall> calls);

// Cuts received bytes into lines as they arrive, handles them, and decides the outcome at the end.
// The transport feeds it; it never blocks and knows nothing of sockets.
class ChatStreamParser {
 public:
  explicit ChatStreamParser(const StreamSink& sink) : sink_(sink) {}

  // Returns false when reading must end: "[DONE]" was seen or a limit was broken.
  bool feed(std::string_view bytes);
  // The body ended (or reading stopped): handles a last line left without its 0x0A.
  void finish();
  // The outcome rules; `cancelled` is the run's state asked once now, `transport_error` the
  // description of a failed read, if any.
  ChatResult outcome(bool cancelled, const std::optional<std::string>& transport_error);

  bool done() const { return done_; }
  std::uint64_t progress() const { return attempt_.progress; }
  std::uint64_t queue_waits() const { return attempt_.queue_waits; }
  const StreamAttempt& attempt() const { return attempt_; }

 private:
  bool handle(std::string_view line);

  const StreamSink& sink_;
  StreamAttempt attempt_;
  std::string buffer_;
  bool done_ = false;
};

}  // namespace vornix::agent
