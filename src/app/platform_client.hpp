#pragma once
// A ready-made client for platform requests: the origin, the home view's cookies for it, and an
// HTTP client with the program's user agent and time limits.
#include <chrono>

#include "app/app_handle.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"

namespace vornix::app {

inline constexpr std::chrono::milliseconds kPlatformConnectTimeout{10'000};
inline constexpr std::chrono::milliseconds kPlatformTotalTimeout{180'000};

struct PlatformClient {
  net::Url origin;
  std::string cookies;  // Cookie header text; empty for none
  net::HttpClient client;
};

// Blocks on the home view's cookies: call it on the blocking pool, never on the main loop.
Result<PlatformClient> build_platform_client(const AppHandle& app);

}  // namespace vornix::app
