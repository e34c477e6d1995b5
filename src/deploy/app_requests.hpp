#pragma once
// The deploy's requests to the platform: prepare, upload a version, send a picture; the one sender
// under them (and under the status question); and the reader of the page's picture data URL.
// Every call blocks on one HTTP exchange: run them off the main loop.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/platform_client.hpp"
#include "base/result.hpp"
#include "deploy/deploy_records.hpp"
#include "net/http_client.hpp"

namespace vornix::deploy {

struct Picture {
  std::string bytes;
  std::string media_type;  // image/png, image/jpeg or image/webp
};

inline constexpr std::string_view kBadAppId = "the server gave a bad app id";

// Adds the cookie, sends with same-origin redirects only, and gives the reply body (UTF-8, lossy)
// of a 2xx answer, else the error text for the student.
Result<std::string> send_app_request(net::HttpRequest request, const app::PlatformClient& client);

// The origin-relative URL of "/api/desktop/apps/{id}{rest}": the id percent-encoded as one path
// segment (every byte but A-Z a-z 0-9 - . _ ~); an empty id, "." or ".." fails with kBadAppId.
Result<std::string> app_url(const net::Url& origin, std::string_view app_id, std::string_view rest);

Result<AppInfo> prepare_app(const app::PlatformClient& client, std::string_view project_id,
                            std::string_view activity_id);
Result<AppInfo> upload_app_version(const app::PlatformClient& client, std::string_view app_id,
                                   const std::optional<std::string>& commit, std::string archive);
Result<void> upload_app_picture(const app::PlatformClient& client, std::string_view app_id, const Picture& picture);

// A "data:{type};base64,{data}" text with an accepted type and canonical Base64, else none.
std::optional<Picture> decode_thumbnail(std::string_view text);

}  // namespace vornix::deploy
