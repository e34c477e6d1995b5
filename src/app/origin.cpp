/*
 * Works out the platform origin and the home view's cookie header. server_origin prefers the
 * server that an open link stored in HomeState and otherwise derives one from the settings. It
 * reads this afresh on each call, so its answer can change between two calls.
 */
#include "app/origin.hpp"

#include "app/home_state.hpp"
#include "base/utf8.hpp"
#include "build_config.hpp"
#include "net/url.hpp"

namespace vornix::app {

std::string default_server_url(const Settings& settings) {
  std::string candidate = build::kPlatformOrigin;
  if (const auto& value = settings.server) {
    // A value that is blank or not valid UTF-8 counts as unset, and the built-in origin stays.
    if (utf8::is_valid(*value) && !utf8::trim(*value).empty()) candidate = *value;
  }
  if (auto origin = normalize_origin(candidate)) return *origin;
  // Text without a usable origin is returned unchanged.
  return candidate;
}

std::optional<std::string> normalize_origin(std::string_view text) {
  auto url = net::parse_url(text);
  if (!url) return std::nullopt;
  std::string origin = url->origin();
  if (origin == "null") return std::nullopt;
  return origin;
}

std::string server_origin(const AppHandle& app) {
  auto home = app.state<HomeState>();
  if (!home) return default_server_url(*app.settings);
  auto stored = home->server.read([](const auto& v) { return v; });
  return stored ? *stored : default_server_url(*app.settings);
}

std::string web_view_cookies(const AppHandle& app, const std::string& url, std::chrono::milliseconds bound) {
  return web_view_cookies_or_none(app, url, bound).value_or(std::string());
}

std::optional<std::string> web_view_cookies_or_none(const AppHandle& app, const std::string& url,
                                                    std::chrono::milliseconds bound) {
  auto view = app.home_view();
  if (!view) return std::string();
  auto cookies = view->cookies_for(url, bound);
  // A failed read gives none, while a successful one without cookies runs through the loop and
  // gives the empty text.
  if (!cookies) return std::nullopt;
  std::string header;
  for (const auto& c : *cookies) {
    if (!header.empty()) header += "; ";
    header += c.name;
    header += '=';
    header += c.value;
  }
  return header;
}

}  // namespace vornix::app
