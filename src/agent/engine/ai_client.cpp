#include "agent/engine/ai_client.hpp"

#include <chrono>
#include <optional>
#include <utility>

#include "base/utf8.hpp"
#include "build_config.hpp"
#include "net/url.hpp"

namespace vornix::agent {

using namespace std::chrono_literals;

namespace {

net::HttpClient::Settings relay_settings() {
  net::HttpClient::Settings settings;
  settings.connect_timeout = 10s;
  settings.read_timeout = 180s;
  settings.redirects = net::RedirectPolicy::same_origin;
  return settings;
}

}  // namespace

net::HttpClient make_ai_client() {
  auto settings = relay_settings();
  settings.user_agent = build::kUserAgent;
  return net::HttpClient(std::move(settings));
}

net::HttpClient make_board_client() { return net::HttpClient(relay_settings()); }

ChatResult stream_chat_completion(const net::HttpClient& client, const AiRequest& request, const StreamSink& sink,
                                  const std::function<bool()>& cancelled, const Clock& clock) {
  using Clock = std::chrono::steady_clock;
  auto is_cancelled = [&] { return cancelled && cancelled(); };
  ChatStreamParser parser(sink);
  bool streaming = false;    // a 2xx head arrived: the body is the event stream
  std::string error_body;  // the body of an error status
  // The idle limit is the client's read time limit, counted from the head and from each piece of
  // text, thinking or tool call (or queue wait): keep-alive comments and empty deltas do not reset it.
  const auto idle_limit = client.settings().read_timeout;
  Clock::time_point last_progress = Clock::now();
  std::uint64_t progress_seen = 0;
  bool went_silent = false;
  auto idle_ended = [&] {
    if (!streaming || !idle_limit) return false;
    const auto now = Clock::now();
    if (parser.progress() != progress_seen) {
      progress_seen = parser.progress();
      last_progress = now;
    }
    if (now - last_progress < *idle_limit) return false;
    went_silent = true;
    return true;
  };

  // The time spent queued: from a queue-wait notice to the next piece of answer, summed.
  std::chrono::steady_clock::duration queued_before{};
  std::optional<std::chrono::steady_clock::time_point> queued_since;
  std::uint64_t waits_seen = 0, answer_seen = 0;
  bool queued_too_long = false;
  auto queue_ended = [&] {
    const auto now = clock.steady_now();
    if (const auto answer = parser.progress() - parser.queue_waits(); answer != answer_seen) {
      answer_seen = answer;
      if (queued_since) queued_before += now - *std::exchange(queued_since, std::nullopt);
    }
    if (parser.queue_waits() != waits_seen) {
      waits_seen = parser.queue_waits();
      if (!queued_since) queued_since = now;
    }
    queued_too_long = queued_since && queued_before + (now - *queued_since) >= kMaxQueueWait;
    return queued_too_long;
  };

  net::HttpRequest http;
  http.method = "POST";
  http.url = request.url;
  http.headers = request.headers;
  http.body = request.body;
  http.cancelled = [&] { return is_cancelled() || idle_ended() || (streaming && queue_ended()); };
  http.on_head = [&](const net::HttpReply& head) {
    streaming = head.status >= 200 && head.status <= 299;
    last_progress = Clock::now();
    return true;
  };
  http.on_body = [&](std::string_view chunk) {
    if (!streaming) {
      // Its beginning is all the message needs; a huge page is not kept whole.
      if (error_body.size() + chunk.size() > kMaxStreamLine) {
        error_body.append(chunk.substr(0, kMaxStreamLine - error_body.size()));
        return false;
      }
      error_body.append(chunk);
      return true;
    }
    if (is_cancelled()) return false;
    return parser.feed(chunk) && !queue_ended();
  };
  net::HttpReply reply = client.send(http);
  if (queued_too_long && !is_cancelled()) {
    AiError error{0, std::string(kQueueWaitText), std::nullopt};
    error.limit_breach = true;  // asking again would queue again
    return std::unexpected(std::move(error));
  }

  if (reply.status == 0) {
    if (reply.error == net::HttpErrorKind::cancelled || is_cancelled()) return ChatCompletion{ChatReply{}, true};
    AiError error{0, "서버에 연결하지 못했어요: " + reply.error_text, std::nullopt};
    error.silent = reply.stalled;
    return std::unexpected(std::move(error));
  }
  if (!streaming) {
    if (reply.error == net::HttpErrorKind::cancelled) return ChatCompletion{ChatReply{}, true};
    // A body cut short counts as unreadable.
    if (!reply.ok()) error_body.clear();
    auto status = static_cast<std::uint16_t>(reply.status);
    return std::unexpected(
        AiError{status, read_ai_error(utf8::decode_lossy(error_body)), retry_after_delay(reply.headers)});
  }
  std::optional<std::string> transport_error;
  // A stream without progress ends as one that stalled: the same description as the client's.
  const bool silent = reply.stalled || (went_silent && !is_cancelled());
  if (went_silent && !is_cancelled())
    transport_error = "no data received for " + std::to_string(idle_limit->count()) + " ms";
  else if (!reply.ok() && reply.error != net::HttpErrorKind::cancelled) transport_error = reply.error_text;
  if (!is_cancelled()) parser.finish();
  // Asked again: a cancel that came while the last line was handled still counts.
  auto result = parser.outcome(is_cancelled(), transport_error);
  if (!result && silent) result.error().silent = true;
  return result;
}

ChatResult send_with_retries(const net::HttpClient& client, const AiRequest& request, const StreamSink& sink,
                             const RetryContext& context) {
  return send_with_retries(
      [&] { return stream_chat_completion(client, request, sink, context.cancelled, *context.clock); }, context);
}

CatalogueEntry fetch_model_info(std::string_view cookie, const net::HttpClient& client, std::string_view url) {
  auto base = net::parse_url(url);
  if (!base) return {};
  auto models = net::parse_url(kModelsPath, &*base);
  if (!models) return {};
  net::HttpRequest http;
  http.url = models->href();
  http.max_body = kMaxCatalogueBody;
  if (!cookie.empty()) http.headers.emplace_back("Cookie", std::string(cookie));
  net::HttpReply reply = client.send(http);
  if (!reply.ok()) return {};
  return catalogue_entry_from_body(reply.body);
}

}  // namespace vornix::agent
