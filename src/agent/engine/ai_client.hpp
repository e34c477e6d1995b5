#pragma once
// Talking to the platform's model relay over HTTP: the streamed chat exchange, the model list,
// and the retrying wrapper around the exchange.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "agent/engine/chat_request.hpp"
#include "agent/engine/chat_stream.hpp"
#include "agent/engine/retry.hpp"
#include "agent/shared/model_info.hpp"
#include "base/clock.hpp"
#include "net/http_client.hpp"

namespace vornix::agent {

// The client of an agent run: user agent "Vornix/<version>", 10 s to connect, at most 180 s
// between bytes, no limit on the whole exchange. Redirects are followed only within the origin,
// since the requests carry the sign-in cookies.
net::HttpClient make_ai_client();
// The team board update's client: the same limits, no user agent.
net::HttpClient make_board_client();

// Queue-wait notices keep a stream alive without answering it: an exchange that has spent this long
// in the relay's queue in all (from a notice to the next text, thinking or tool piece) ends with
// kQueueWaitText, and is not tried again.
inline constexpr std::chrono::minutes kMaxQueueWait{5};
inline constexpr std::string_view kQueueWaitText =
    "AI 서버가 붐벼서 5분 넘게 차례를 기다렸어요. 잠시 뒤 다시 보내 주세요.";

// One streamed exchange: sends the request, reads the event stream into a ChatReply while passing
// pieces to the sink, and decides the outcome. `cancelled` (may be empty) is asked at least every
// 200 ms while waiting; a cancelled exchange ends with the reply so far, complete. The queue wait
// is measured on `clock`.
ChatResult stream_chat_completion(const net::HttpClient& client, const AiRequest& request, const StreamSink& sink,
                                  const std::function<bool()>& cancelled, const Clock& clock = system_clock());

// The same exchange made with send_with_retries' rules.
ChatResult send_with_retries(const net::HttpClient& client, const AiRequest& request, const StreamSink& sink,
                             const RetryContext& context);

// The longest model list reply read; a longer one counts as unreadable.
inline constexpr std::size_t kMaxCatalogueBody = std::size_t{1} << 20;

// Asks the platform's model list (on the origin of `url`); every failure gives the empty entry.
CatalogueEntry fetch_model_info(std::string_view cookie, const net::HttpClient& client, std::string_view url);

}  // namespace vornix::agent
