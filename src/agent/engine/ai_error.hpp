#pragma once
// How a failed AI request is described, read from the relay's replies, and judged.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.hpp"

namespace vornix::agent {

// Durations beyond what this holds saturate at its maximum.
using RetryDelay = std::chrono::nanoseconds;

struct AiError {
  std::uint16_t status = 0;  // HTTP status or the stream's error code; 0 when there is none
  std::string message;       // shown to the student and matched by the classifiers
  std::optional<RetryDelay> retry_after;
  // The reply broke one of the reader's limits (size, line, tool calls): asking again would bring
  // the same reply, so it is never retried.
  bool limit_breach = false;
  // The stream brought nothing (or no text, thinking or tool bytes) for the idle limit: another
  // attempt is made only once.
  bool silent = false;

  bool operator==(const AiError&) const = default;
};

// The message of a relay error body, with the provider's own message appended when it adds
// something; other bodies give their first 300 characters.
std::string read_ai_error(std::string_view body);

// The wait the server asks for: "retry-after-ms" (milliseconds) first, else "retry-after" (seconds).
std::optional<RetryDelay> retry_after_delay(const net::HttpHeaders& headers);

// True when another attempt may succeed.
bool classify_ai_error(std::uint16_t status, std::string_view message);

// True when the request was refused for being too long for the model.
bool is_context_length_error(std::uint16_t status, std::string_view message);

// Reads a decimal floating-point number in the usual grammar: optional sign, digits with an
// optional fraction and exponent, or "inf", "infinity", "nan" in any case. Nothing else.
std::optional<double> parse_decimal_number(std::string_view text);

}  // namespace vornix::agent
