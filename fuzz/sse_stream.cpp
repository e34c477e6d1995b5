// Fuzzes the chat stream reader: bytes as the relay might send them, cut into chunks at places the
// input chooses, through the line splitter, the chunk handling and the outcome rules. Each line is
// also checked against the full JSON parse: the quick road must accept the same texts and end in
// the same state.
// fuzz-deps: vornix_agent
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "agent/engine/chat_stream.hpp"
#include "agent/engine/chunk_outline.hpp"
#include "agent/shared/json_text.hpp"
#include "base/utf8.hpp"

using namespace vornix::agent;
using nlohmann::json;

namespace {

void check_line(std::string_view raw) {
  std::vector<json> quick_events, full_events;
  StreamSink quick_sink = StreamSink::live([&](json e) { quick_events.push_back(std::move(e)); });
  StreamSink full_sink = StreamSink::live([&](json e) { full_events.push_back(std::move(e)); });
  StreamAttempt quick, full;
  bool quick_done = handle_stream_line(quick_sink, quick, raw);
  SseData parsed = parse_sse_data_line(vornix::utf8::decode_lossy(raw));
  if (parsed.kind == SseData::Kind::kValue) handle_stream_chunk(full_sink, full, parsed.value);
  bool same = quick_done == (parsed.kind == SseData::Kind::kDone) && quick.reply.content == full.reply.content &&
              quick.reply.tool_calls == full.reply.tool_calls &&
              quick.reply.finish_reason == full.reply.finish_reason && quick.reply.usage == full.reply.usage &&
              quick.reply.reasoning_details == full.reply.reasoning_details && quick.error == full.error &&
              quick.fatal == full.fatal && quick_events == full_events;
  if (!same) std::abort();
  // Both roads accept the same data texts, also where accepting one changes nothing in the reply.
  std::string line = vornix::utf8::decode_lossy(raw);
  std::string_view text = vornix::utf8::trim(line);
  if (text.starts_with("data:")) {
    text = vornix::utf8::trim(text.substr(5));
    if (outline_chunk(text).has_value() != parse_json(text).has_value()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // First byte: chunk size (1..256); the rest is the body.
  std::size_t piece = static_cast<std::size_t>(data[0]) + 1;
  std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  std::size_t events = 0;
  StreamSink sink = StreamSink::live([&](json e) { events += !e.dump().empty(); });
  ChatStreamParser parser(sink);
  for (std::size_t at = 0; at < body.size(); at += piece) {
    if (!parser.feed(body.substr(at, piece))) break;
  }
  parser.finish();
  auto result = parser.outcome(false, std::nullopt);
  if (result) {
    for (const auto& d : result->reply.reasoning_details) (void)compact_json(d);
    if (result->reply.usage) (void)compact_json(*result->reply.usage);
  }

  for (std::size_t start = 0; start < body.size();) {
    std::size_t end = body.find('\n', start);
    end = end == std::string_view::npos ? body.size() : end + 1;
    check_line(body.substr(start, end - start));
    start = end;
  }
  return 0;
}
