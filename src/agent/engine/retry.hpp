#pragma once
// Trying a chat request again after failures that may pass, telling the student while waiting.
#include <chrono>
#include <functional>
#include <string>

#include "agent/engine/chat_stream.hpp"
#include "base/clock.hpp"

namespace vornix::agent {

inline constexpr int kMaxRetries = 6;
// Of those, how many may follow an attempt that ended silent (AiError::silent).
inline constexpr int kMaxSilentRetries = 1;

// What a retrying request needs of its run.
struct RetryContext {
  std::function<bool()> cancelled;                // the run's cancel flag; empty: never cancelled
  std::function<void(nlohmann::json)> emit_event;  // the run's event emission (notices)
  Clock* clock = &system_clock();
};

// The wait before retry n (1..6): the server's wish capped at 60 s, else 2^n s up to 10 s plus
// a spread of the current Unix milliseconds modulo 500.
RetryDelay retry_delay(int n, const AiError& error, const Clock& clock);

// The notice shown before retry n.
std::string retry_notice_text(const AiError& error, RetryDelay delay, int n);

// Makes the first attempt and up to six more while the failure is worth another try; a silent
// attempt is tried again only once.
ChatResult send_with_retries(const std::function<ChatResult()>& attempt, const RetryContext& context);

}  // namespace vornix::agent
