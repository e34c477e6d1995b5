/*
 * Repeats a failed request with growing waits until it succeeds, is cancelled or is not worth
 * another try. Each round of send_with_retries classifies the failure, computes the delay, emits a
 * notice and then sleeps in short slices.
 */
#include "agent/engine/retry.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "agent/conversation/agent_events.hpp"

namespace vornix::agent {

using namespace std::chrono;

RetryDelay retry_delay(int n, const AiError& error, const Clock& clock) {
  if (error.retry_after) return std::min<RetryDelay>(*error.retry_after, seconds(60));
  // Waits are 2, 4 and 8 s, then 10 s from the fourth retry on. At Unix time 1700000000123 ms the
  // spread is 123 ms, so the third wait is 8.123 s.
  long long secs = std::min(1LL << std::min(n, 4), 10LL);
  long long unix_ms = duration_cast<milliseconds>(clock.now().time_since_epoch()).count();
  long long spread = unix_ms > 0 ? unix_ms % 500 : 0;
  return seconds(secs) + milliseconds(spread);
}

std::string retry_notice_text(const AiError& error, RetryDelay delay, int n) {
  std::string reason = error.status == 0 ? "연결이 끊겼어요" : std::to_string(error.status) + " 응답";
  long long secs = duration_cast<seconds>(delay).count();
  // Whole seconds are rounded down, so a shorter wait would otherwise be announced as 0.
  if (secs == 0) secs = 1;
  return "AI 서버가 잠시 응답하지 못했어요 (" + reason + "). " + std::to_string(secs) + "초 뒤에 다시 시도해요 (" +
         std::to_string(n) + "/" + std::to_string(kMaxRetries) + ")";
}

ChatResult send_with_retries(const std::function<ChatResult()>& attempt, const RetryContext& context) {
  auto cancelled = [&] { return context.cancelled && context.cancelled(); };
  Clock& clock = *context.clock;
  int retries = 0;
  int silent = 0;
  for (;;) {
    ChatResult result = attempt();
    if (result) return result;
    const AiError& error = result.error();
    if (error.limit_breach || retries >= kMaxRetries || cancelled() || !classify_ai_error(error.status, error.message))
      return result;
    // A relay that stays silent would cost the idle limit on every attempt.
    if (error.silent && ++silent > kMaxSilentRetries) return result;
    int n = ++retries;
    RetryDelay delay = retry_delay(n, error, clock);
    if (context.emit_event) {
      context.emit_event(notice_event(retry_notice_text(error, delay, n)));
    }
    // The steady clock keeps wall-clock changes from stretching the wait, and slices of at most
    // 200 ms let a cancel be noticed soon. A cancel here yields an empty completion, not the last
    // error.
    auto deadline = clock.steady_now() + delay;
    for (;;) {
      // A fraction of a millisecond left still waits one.
      auto left = ceil<milliseconds>(deadline - clock.steady_now());
      if (left <= milliseconds(0)) break;
      clock.sleep_for(std::min(left, milliseconds(200)));
      if (cancelled()) return ChatCompletion{ChatReply{}, true};
    }
  }
}

}  // namespace vornix::agent
