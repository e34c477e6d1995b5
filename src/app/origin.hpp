#pragma once
// The platform origin that every platform request is built on, and the home view's cookies for it.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"

namespace vornix::app {

inline constexpr std::chrono::milliseconds kCookieWait{10'000};

// The platform's page that the home view starts on, below the origin.
inline constexpr std::string_view kExplorerPath = "/desktop/explorer";

// VORNIX_SERVER or the built-in origin, reduced to an origin when it is a URL.
std::string default_server_url(const Settings& settings);

// The serialised origin of a URL text; none when it does not parse or its origin is opaque.
std::optional<std::string> normalize_origin(std::string_view text);

// The server chosen by the last allowed open link, else default_server_url() of the handle's
// settings.
std::string server_origin(const AppHandle& app);

// The home view's cookies for url as a Cookie header text ("a=1; b=2"); empty when there is no home
// view, the view fails, or the main loop does not answer within `bound`. Never call on the main loop.
std::string web_view_cookies(const AppHandle& app, const std::string& url,
                             std::chrono::milliseconds bound = kCookieWait);

// As web_view_cookies, but none when the home view's read fails or does not answer in time (the
// empty text still means no home view or no cookies), so a caller can keep what it had.
std::optional<std::string> web_view_cookies_or_none(const AppHandle& app, const std::string& url,
                                                    std::chrono::milliseconds bound = kCookieWait);

}  // namespace vornix::app
