/*
 * Turns the bytes of an event stream into one reply while passing pieces to the sink as they
 * arrive. The parser cuts the bytes into lines, and each data line goes through a quick or a full
 * path that both write to the same StreamAttempt. A fatal text there stops the reading at once,
 * while an error is only recorded and weighed at the end. Call feed until it returns false or the
 * bytes run out, then finish for an unterminated last line, then outcome once, since it moves the
 * reply away.
 */
#include "agent/engine/chat_stream.hpp"

#include <cstring>

#include "agent/conversation/agent_events.hpp"
#include "agent/engine/chunk_outline.hpp"
#include "agent/shared/json_text.hpp"
#include "base/utf8.hpp"

namespace vornix::agent {

using nlohmann::json;

// Any kind but kQuiet lets answer text through, while thinking and wait notices need kLive. With
// an empty emit_ the piece is dropped.
void StreamSink::text(std::string_view piece) const {
  if (kind_ != Kind::kQuiet && emit_) emit_(text_event(std::string(piece)));
}

void StreamSink::thinking(std::string_view piece) const {
  if (kind_ == Kind::kLive && emit_) emit_(thinking_event(std::string(piece)));
}

void StreamSink::wait(std::uint64_t queued, std::uint64_t waited_ms) const {
  if (kind_ == Kind::kLive && emit_) emit_(wait_event(queued, waited_ms));
}

namespace {

// The text after "data:", trimmed; nothing for every other kind of line.
std::optional<std::string_view> sse_data_text(std::string_view line) {
  // Lines cut by feed still end in their newline, which this trim takes off.
  std::string_view text = utf8::trim(line);
  if (text.size() < 5 || text.substr(0, 5) != "data:") return std::nullopt;
  return utf8::trim(text.substr(5));
}

}  // namespace

SseData parse_sse_data_line(std::string_view line) {
  auto text = sse_data_text(line);
  if (!text) return {};
  if (*text == "[DONE]") return {SseData::Kind::kDone, {}};
  auto value = parse_json(*text);
  // Text that does not parse gives the same empty result as a line that carries no data.
  if (!value) return {};
  return {SseData::Kind::kValue, std::move(*value)};
}

namespace {

const std::string* nonempty_text(const json& value, std::string_view key) {
  const auto* t = text_member(value, key);
  return t && !t->empty() ? t : nullptr;
}

std::uint16_t status_of(const json* value) {
  if (!value) return 0;
  auto n = json_uint(*value);
  // A number beyond 16 bits counts as no status. A plain cast would turn 65965 into 429 and make
  // it look like a rate limit.
  return n && *n <= 0xFFFF ? static_cast<std::uint16_t>(*n) : 0;
}

void handle_control_chunk(const StreamSink& sink, StreamAttempt& attempt, const json& control) {
  if (!control.is_object() || control.empty()) return;
  if (const auto* wait = member(control, "wait")) {
    const auto* queued = member(*wait, "queued");
    const auto* waited = member(*wait, "waitedMs");
    sink.wait(queued ? json_uint(*queued).value_or(0) : 0, waited ? json_uint(*waited).value_or(0) : 0);
    // Both counters rise together, so stream_chat_completion can subtract queue_waits from
    // progress to see answer pieces alone. The rise in progress also restarts its idle limit.
    ++attempt.progress;
    ++attempt.queue_waits;
    return;
  }
  if (const auto* error = member(control, "error")) {
    AiError e;
    e.status = status_of(member(*error, "status"));
    if (const auto* m = text_member(*error, "message")) e.message = *m;
    if (const auto* retry = member(*error, "retryAfterMs")) {
      if (auto ms = json_uint(*retry)) {
        // Compared in milliseconds before converting, because the conversion multiplies by
        // 1,000,000 and could overflow.
        e.retry_after = *ms > static_cast<std::uint64_t>(RetryDelay::max().count() / 1'000'000)
                            ? RetryDelay::max()
                            : RetryDelay(std::chrono::milliseconds(*ms));
      }
    }
    // Not fatal: later lines are still read, and outcome decides what the error means for the
    // output gathered so far.
    attempt.error = std::move(e);
  }
}

// Counts n more bytes of reply; false (and the stream must end) when that breaks the limit.
bool take_reply_bytes(StreamAttempt& attempt, std::size_t n) {
  // reply_bytes never passes the limit, so the subtraction cannot wrap, whereas adding n first
  // could. With 10 bytes left, 11 are refused and the count stays as it was.
  if (n > kMaxReplyBytes - attempt.reply_bytes) {
    attempt.fatal = "the server sent a reply longer than 16 MiB";
    return false;
  }
  attempt.reply_bytes += n;
  return true;
}

// A rough size of a JSON value: its texts and member names, and a few bytes for every value, so
// that a stream of empty values counts too.
std::size_t value_bytes(const json& value) {
  // {"type":"x"} counts 21: 8 for the object, 4 for the name, 8 for the string value and 1 for its
  // text.
  std::size_t n = 8;
  if (value.is_string()) {
    n += value.get_ref<const std::string&>().size();
  } else if (value.is_object()) {
    for (const auto& [key, item] : value.items()) n += key.size() + value_bytes(item);
  } else if (value.is_array()) {
    for (const auto& item : value) n += value_bytes(item);
  }
  return n;
}

// What a delta adds to the reply's tool calls: ids, names and arguments.
std::size_t tool_call_bytes(const json& delta) {
  // A piece that brings only an index adds 0, so it does not count as progress.
  std::size_t n = 0;
  if (const auto* pieces = member(delta, "tool_calls"); pieces && pieces->is_array()) {
    for (const auto& item : *pieces) {
      if (const auto* id = text_member(item, "id")) n += id->size();
      if (const auto* function = member(item, "function")) {
        if (const auto* name = text_member(*function, "name")) n += name->size();
        if (const auto* args = text_member(*function, "arguments")) n += args->size();
      }
    }
  }
  return n;
}

// What a delta adds to the reply's reasoning details.
std::size_t detail_bytes(const json& delta) {
  const auto* items = member(delta, "reasoning_details");
  return items && items->is_array() ? value_bytes(*items) : 0;
}

// The part of chunk handling shared by the full and the quick path.
void apply_choice(const StreamSink& sink, StreamAttempt& attempt, const json* delta) {
  if (!delta) return;
  ChatReply& reply = attempt.reply;
  // Called once per delta, because it moves the cursor that places the blank lines between blocks
  // of thinking.
  std::string reasoning = delta_reasoning_text(delta, attempt.cursor);
  const auto* content = nonempty_text(*delta, "content");
  const std::size_t progress = reasoning.size() + (content ? content->size() : 0) + tool_call_bytes(*delta);
  // The bytes are charged before anything is stored or sent, so a delta that breaks the limit
  // leaves no trace in the reply or the sink. Reasoning details count toward the limit but not as
  // progress, so details without readable text do not hold off the idle limit.
  if (!take_reply_bytes(attempt, progress + detail_bytes(*delta))) return;
  attempt.progress += progress;
  if (!reasoning.empty()) sink.thinking(reasoning);
  if (content) {
    reply.content += *content;
    sink.text(*content);
  }
  // Content of this same delta has already gone to the sink; the fatal text makes
  // ChatStreamParser::handle stop after this line.
  if (!apply_tool_call_delta(reply.tool_calls, delta)) {
    attempt.fatal = "the server sent more than " + std::to_string(kMaxToolCalls) + " tool calls in one reply";
  }
  merge_reasoning_details(reply.reasoning_details, delta);
}

}  // namespace

void handle_stream_chunk(const StreamSink& sink, StreamAttempt& attempt, const json& chunk) {
  if (!chunk.is_object()) return;
  // A chunk with this member is a control message, and its other members are not read.
  if (const auto* control = member(chunk, "vornix")) {
    handle_control_chunk(sink, attempt, *control);
    return;
  }
  if (const auto* error = member(chunk, "error"); error && error->is_object()) {
    // The whole chunk is written out again because read_ai_error looks for the "error" member in
    // an enclosing object. There is no return here: usage and choices in the same chunk still
    // count.
    attempt.error = AiError{status_of(member(*error, "code")), read_ai_error(compact_json(chunk)), std::nullopt};
  }
  ChatReply& reply = attempt.reply;
  // The latest usage object replaces earlier ones; a null leaves them in place.
  if (const auto* usage = member(chunk, "usage"); usage && usage->is_object()) reply.usage = *usage;
  const json* delta = nullptr;
  if (const auto* choices = member(chunk, "choices"); choices && choices->is_array() && !choices->empty()) {
    const json& choice = (*choices)[0];
    if (const auto* reason = nonempty_text(choice, "finish_reason")) reply.finish_reason = *reason;
    delta = member(choice, "delta");
  }
  apply_choice(sink, attempt, delta);
}

namespace {

// The same as handle_stream_chunk for a chunk outlined by the quick scanner: only the members read are
// built as values, and a delta of plain text builds none. The scanner validated these texts, so
// parsing them cannot fail.
void handle_outlined_chunk(const StreamSink& sink, StreamAttempt& attempt, const ChunkOutline& o) {
  ChatReply& reply = attempt.reply;
  if (!o.usage.empty() && o.usage.front() == '{') reply.usage = json::parse(o.usage);
  // A chunk with usage but an empty choices list ends here, after its usage was taken.
  if (!o.choices_nonempty || !o.first_choice_object) return;
  // The raw text includes its quotes, so an empty string has size 2. The quote test keeps null,
  // which is longer than 2, from passing.
  auto nonempty_string = [](std::string_view raw) { return raw.size() > 2 && raw.front() == '"'; };
  if (nonempty_string(o.finish_reason)) reply.finish_reason = decode_json_string(o.finish_reason);
  if (!o.delta_object) return;
  // With no reasoning of either form, the cursor needs no update, so plain text can skip
  // apply_choice.
  if (o.reasoning_details.empty() && o.tool_calls.empty() && !nonempty_string(o.reasoning)) {
    if (nonempty_string(o.content)) {
      // The text is appended first because only the decoded size counts: an escaped newline is two
      // raw bytes but one decoded. If the limit breaks, the resize takes the addition back before
      // the sink sees it.
      std::size_t from = reply.content.size();
      reply.content += decode_json_string(o.content);
      if (!take_reply_bytes(attempt, reply.content.size() - from)) {
        reply.content.resize(from);
        return;
      }
      attempt.progress += reply.content.size() - from;
      sink.text(std::string_view(reply.content).substr(from));
    }
    return;
  }
  // Holds just the members apply_choice reads, so both paths follow the same rules from here on.
  json delta = json::object();
  if (!o.content.empty()) delta["content"] = json::parse(o.content);
  if (!o.reasoning.empty()) delta["reasoning"] = json::parse(o.reasoning);
  if (!o.reasoning_details.empty()) delta["reasoning_details"] = json::parse(o.reasoning_details);
  if (!o.tool_calls.empty()) delta["tool_calls"] = json::parse(o.tool_calls);
  apply_choice(sink, attempt, &delta);
}

}  // namespace

bool handle_stream_line(const StreamSink& sink, StreamAttempt& attempt, std::string_view raw) {
  // Declared out here because line, and the views cut from it, may point into this string until
  // the function returns.
  std::string repaired;
  std::string_view line = raw;
  if (!utf8::is_valid(raw)) {
    repaired = utf8::decode_lossy(raw);
    line = repaired;
  }
  auto text = sse_data_text(line);
  if (!text) return false;
  if (*text == "[DONE]") return true;
  auto outline = outline_chunk(*text);
  // A line that is not a JSON object is skipped; false means that the stream goes on, and only
  // [DONE] gives true.
  if (!outline || !outline->object) return false;
  if (outline->needs_full) {
    if (auto chunk = parse_json(*text)) handle_stream_chunk(sink, attempt, *chunk);
  } else {
    handle_outlined_chunk(sink, attempt, *outline);
  }
  return false;
}

std::string delta_reasoning_text(const json* delta, ReasoningCursor& cursor) {
  using State = ReasoningCursor::State;
  std::string out;
  if (!delta) return out;
  const auto* details = member(*delta, "reasoning_details");
  // A non-empty details list takes precedence over the plain "reasoning" member, so a delta that
  // carries the same thought in both forms adds it once.
  if (details && details->is_array() && !details->empty()) {
    for (const auto& item : *details) {
      const auto* type = text_member(item, "type");
      if (!type) continue;
      const std::string* piece = nullptr;
      if (*type == "reasoning.text") {
        piece = nonempty_text(item, "text");
      } else if (*type == "reasoning.summary") {
        piece = nonempty_text(item, "summary");
      }
      if (!piece) continue;
      std::optional<std::uint64_t> idx;
      if (const auto* index = member(item, "index")) idx = json_uint(*index);
      // A blank line goes in only when the block changes. After a piece with index 0, another with
      // index 0 joins it directly, while index 1 or a piece without an index starts a new
      // paragraph. The cursor outlives the delta, so this also works across chunks.
      bool separate = (cursor.state == State::kUnindexed && idx) ||
                      (cursor.state == State::kIndexed && (!idx || *idx != cursor.index));
      if (separate) out += "\n\n";
      cursor.state = idx ? State::kIndexed : State::kUnindexed;
      cursor.index = idx.value_or(0);
      out += *piece;
    }
    return out;
  }
  if (const auto* reasoning = nonempty_text(*delta, "reasoning")) {
    if (cursor.state == State::kIndexed) out += "\n\n";
    cursor.state = State::kUnindexed;
    out += *reasoning;
  }
  return out;
}

bool apply_tool_call_delta(std::vector<PendingToolCall>& calls, const json* delta) {
  if (!delta) return true;
  const auto* pieces = member(*delta, "tool_calls");
  if (!pieces || !pieces->is_array()) return true;
  std::size_t position = 0;
  for (const auto& item : *pieces) {
    // The place in the list stands in for a missing or unreadable index.
    std::uint64_t i = position++;
    if (const auto* index = member(item, "index")) i = json_uint(*index).value_or(i);
    // Tested before the resize, so a huge index cannot cause a huge allocation.
    if (i >= kMaxToolCalls) return false;
    // Skipped indexes leave empty entries, which finish_tool_calls drops later for having no name.
    if (calls.size() <= i) calls.resize(i + 1);
    PendingToolCall& call = calls[i];
    // An id replaces the earlier one, but names and arguments arrive in fragments and are joined:
    // {"a" followed by :1} gives {"a":1}.
    if (const auto* id = nonempty_text(item, "id")) call.id = *id;
    if (const auto* function = member(item, "function")) {
      if (const auto* name = text_member(*function, "name")) call.name += *name;
      if (const auto* args = text_member(*function, "arguments")) call.arguments += *args;
    }
  }
  return true;
}

void merge_reasoning_details(std::vector<json>& details, const json* delta) {
  if (!delta) return;
  const auto* items = member(*delta, "reasoning_details");
  if (!items || !items->is_array()) return;
  for (const auto& item : *items) {
    const json* index = member(item, "index");
    json* target = nullptr;
    // Only integer indexes can match. An item without one becomes a new entry each time.
    if (index && index->is_number_integer()) {
      for (auto& element : details) {
        const json* other = member(element, "index");
        if (other && other->is_number_integer() && *other == *index) {
          target = &element;
          break;
        }
      }
    }
    if (!target) {
      details.push_back(item);
      continue;
    }
    // These members are streamed content, so pieces are joined: "ab" then "cd" under the same
    // index give one entry with "abcd".
    for (const char* key : {"text", "summary", "data"}) {
      const auto* piece = text_member(item, key);
      if (!piece) continue;
      json& old = (*target)[key];
      if (old.is_string()) {
        old.get_ref<std::string&>() += *piece;
      } else {
        old = *piece;
      }
    }
    // These describe the entry as a whole, so the first value that is not null stays and later
    // ones are ignored.
    for (const char* key : {"id", "format", "signature", "type"}) {
      const json* value = member(item, key);
      if (!value || value->is_null()) continue;
      const json* have = member(*target, key);
      if (!have || have->is_null()) (*target)[key] = *value;
    }
  }
}

std::vector<PendingToolCall> finish_tool_calls(std::vector<PendingToolCall> calls) {
  std::vector<PendingToolCall> out;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    PendingToolCall& call = calls[i];
    if (call.name.empty()) continue;
    // The number is the place in the incoming list, not in the result: if call 0 is dropped for
    // having no name, call 1 still becomes "call_1".
    if (call.id.empty()) call.id = "call_" + std::to_string(i);
    // Blank arguments become an empty object, so that the text is valid JSON.
    if (utf8::trim(call.arguments).empty()) call.arguments = "{}";
    out.push_back(std::move(call));
  }
  return out;
}

bool ChatStreamParser::handle(std::string_view line) {
  // Needed besides the check in feed, which covers only unfinished lines: a line completed by its
  // newline is measured here.
  if (line.size() > kMaxStreamLine) {
    attempt_.fatal = "the server sent a stream line longer than 16 MiB";
    return false;
  }
  if (handle_stream_line(sink_, attempt_, line)) {
    done_ = true;
    return false;
  }
  return !attempt_.fatal;
}

bool ChatStreamParser::feed(std::string_view bytes) {
  if (done_ || attempt_.fatal) return false;
  // Lines whole inside this chunk are handled straight from it; only an unfinished line is kept.
  while (!bytes.empty()) {
    const void* nl = std::memchr(bytes.data(), '\n', bytes.size());
    if (!nl) {
      // Checked before appending, so a line that never ends cannot grow the buffer past the limit.
      if (buffer_.size() + bytes.size() > kMaxStreamLine) {
        attempt_.fatal = "the server sent a stream line longer than 16 MiB";
        return false;
      }
      buffer_.append(bytes);
      return true;
    }
    // The newline is included. From "data: 1\nda" the first 8 bytes are handled now and "da" waits
    // for the next call.
    std::size_t len = static_cast<const char*>(nl) - bytes.data() + 1;
    bool more;
    if (buffer_.empty()) {
      more = handle(bytes.substr(0, len));
    } else {
      buffer_.append(bytes.substr(0, len));
      more = handle(buffer_);
      // Cleared only after handle returns, since handle works on a view of this buffer.
      buffer_.clear();
    }
    bytes.remove_prefix(len);
    if (!more) return false;
  }
  return true;
}

void ChatStreamParser::finish() {
  // After [DONE] or a fatal text, whatever is left in the buffer is ignored.
  if (done_ || attempt_.fatal || buffer_.empty()) return;
  handle(buffer_);
  buffer_.clear();
}

ChatResult ChatStreamParser::outcome(bool cancelled, const std::optional<std::string>& transport_error) {
  // The last field is limit_breach, which rules out another attempt. Output gathered before the
  // breach is dropped with it.
  if (attempt_.fatal) return std::unexpected(AiError{0, *attempt_.fatal, std::nullopt, true});
  ChatReply& reply = attempt_.reply;
  reply.tool_calls = finish_tool_calls(std::move(reply.tool_calls));
  // Measured after finish_tool_calls, so nameless calls do not count as output. Neither does
  // thinking from the plain "reasoning" member, which goes to the sink but is not kept in the
  // reply.
  bool has_output = !reply.content.empty() || !reply.tool_calls.empty() || !reply.reasoning_details.empty();
  bool failed = false;
  if (attempt_.error) {
    // With output in hand the error itself is not returned; the reply comes back marked incomplete
    // instead.
    if (!has_output) return std::unexpected(std::move(*attempt_.error));
    failed = true;
  } else {
    failed = reply.finish_reason == "error";
  }
  // A cancelled reply counts as complete. Otherwise it takes [DONE] or a finish reason and no
  // failure: text followed by a dropped connection gives a reply with complete false.
  bool complete = cancelled || (!failed && (done_ || reply.finish_reason.has_value()));
  // An empty reply that ended properly is a success too; only one with neither output nor a proper
  // end becomes an error.
  if (has_output || complete) return ChatCompletion{std::move(reply), complete};
  return std::unexpected(
      AiError{0, transport_error.value_or("the server ended the reply before it began"), std::nullopt});
}

}  // namespace vornix::agent
