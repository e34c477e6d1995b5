#include "app/platform_client.hpp"

#include "app/origin.hpp"
#include "build_config.hpp"

namespace vornix::app {

Result<PlatformClient> build_platform_client(const AppHandle& app) {
  auto origin = net::parse_url(server_origin(app));
  if (!origin) return fail(origin.error());
  std::string cookies = web_view_cookies(app, origin->href());
  net::HttpClient::Settings settings;
  settings.user_agent = build::kUserAgent;
  settings.connect_timeout = kPlatformConnectTimeout;
  settings.total_timeout = kPlatformTotalTimeout;
  // A client that cannot be made fails this request only, not the program.
  try {
    return PlatformClient{std::move(*origin), std::move(cookies), net::HttpClient(std::move(settings))};
  } catch (const std::exception& e) {
    return fail(std::string("HTTP client: ") + e.what());
  }
}

}  // namespace vornix::app
