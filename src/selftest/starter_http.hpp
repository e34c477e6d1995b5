#pragma once
// The plain HTTP/1.1 GET of the starter app step: one request on a fresh connection, the whole
// reply (status line, headers and body) as text, so that checks can look at any part of it.
#include <chrono>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vornix::selftest {

inline constexpr std::chrono::milliseconds kReplyReadLimit{120'000};
inline constexpr std::chrono::milliseconds kReplyWaitLimit{120'000};

// GET of the URL's path (no query or fragment) with "Connection: close", read until the server
// closes; invalid UTF-8 becomes U+FFFD. A malformed URL, a failed connection, or no data for
// `read_limit` is an error, and whatever was read is dropped.
Result<std::string> http_get_url(std::string_view url, std::chrono::milliseconds read_limit = kReplyReadLimit);

// Asks every 500 ms until a reply contains `expected` (true) or `limit` has passed (false). A
// failed request counts as an empty reply.
bool wait_for_reply_text(std::string_view url, std::string_view expected,
                         std::chrono::milliseconds limit = kReplyWaitLimit);

// The last line of the reply without its line end; empty when the request fails.
std::string reply_last_line(std::string_view url);

// The same on a reply already in hand.
std::string last_line_of(std::string_view reply);

}  // namespace vornix::selftest
