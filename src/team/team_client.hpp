#pragma once
// The team's platform client: the origin, an HTTP client, and the home view's cookies for the
// origin, refreshed by whoever is about to send. One request routine serves every team request;
// it is parameterised by the record that a 2xx reply is read into.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_handle.hpp"
#include "base/guarded.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"

namespace vornix::team {

inline constexpr std::chrono::milliseconds kTeamConnectTimeout{10'000};
inline constexpr std::chrono::milliseconds kTeamTotalTimeout{20'000};
// Longest reply body kept; a longer one fails the request.
inline constexpr std::size_t kTeamMaxReply = std::size_t{64} << 20;

// Reads the home view's cookies for the origin: none when the read failed (the client then keeps
// its old text), the empty text when there are none.
using CookieSource = std::function<std::optional<std::string>()>;

struct TeamClient {
  net::Url origin;
  net::HttpClient http;
  Guarded<std::string> cookies;
  CookieSource cookie_source;
  // Set at the end of the run: requests under way end, new ones are not sent.
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);

  TeamClient(net::Url origin, net::HttpClient http, CookieSource source)
      : origin(std::move(origin)), http(std::move(http)), cookie_source(std::move(source)) {}
};

struct TeamRequestError {
  enum class Kind { status, other } kind = Kind::other;
  std::uint16_t status = 0;
  std::string message;

  static TeamRequestError other(std::string text) { return {Kind::other, 0, std::move(text)}; }
  static TeamRequestError http(std::uint16_t status, std::string message) {
    return {Kind::status, status, std::move(message)};
  }
  bool is_status(std::uint16_t s) const { return kind == Kind::status && status == s; }
};

template <class T>
using TeamResult = std::expected<T, TeamRequestError>;

// "HTTP {status}: {message}", "HTTP {status}", or the text itself.
std::string team_http_error_text(const TeamRequestError& error);

struct TeamRequest {
  std::string path;                                       // absolute, such as "/api/desktop/build/state"
  std::vector<std::pair<std::string, std::string>> query;  // form-encoded, in this order
  std::optional<std::string> body;                        // JSON text: POST; none: GET
};

// The client for the handle's platform origin; fails with the URL parser's message.
Result<std::shared_ptr<TeamClient>> build_team_client(const app::AppHandle& app);
// A client for an origin with a cookie source of the caller's (tests, and build_team_client).
Result<std::shared_ptr<TeamClient>> make_team_client(std::string_view origin, CookieSource source);

// Reads the cookies again; a failed read keeps the old text.
void refresh_team_cookies(TeamClient& client);
std::string team_cookie_header(const TeamClient& client);

// Sends the request and gives the 2xx reply body as text; every other outcome as the error.
TeamResult<std::string> send_team_request(const TeamClient& client, const TeamRequest& request);

// The request routine: a 2xx body read with `read` (the strict record readers), failures of the
// reader as "unexpected reply: {message}" under the reply's status.
template <class T>
TeamResult<T> team_request(const TeamClient& client, const TeamRequest& request,
                           Result<T> (*read)(std::string_view body));

// Any JSON value, read and kept as its compact text.
Result<std::string> read_any_json(std::string_view body);
inline TeamResult<std::string> send_team_json(const TeamClient& client, const TeamRequest& request) {
  return team_request<std::string>(client, request, &read_any_json);
}

// This computer's id: read from "device-id" in the data folder, else made and stored there.
// Kept for the process after the first success.
Result<std::string> device_id(const Settings& settings);
// The same without the process-wide keeping, for a given folder.
Result<std::string> load_or_make_device_id(const std::filesystem::path& data_dir);

// Implementation of team_request.
struct TeamReply {
  int status = 0;
  std::string body;
};
TeamResult<TeamReply> send_team_raw(const TeamClient& client, const TeamRequest& request);

template <class T>
TeamResult<T> team_request(const TeamClient& client, const TeamRequest& request,
                           Result<T> (*read)(std::string_view body)) {
  auto reply = send_team_raw(client, request);
  if (!reply) return std::unexpected(std::move(reply.error()));
  auto record = read(reply->body);
  if (!record)
    return std::unexpected(
        TeamRequestError::http(static_cast<std::uint16_t>(reply->status), "unexpected reply: " + record.error()));
  return std::move(*record);
}

}  // namespace vornix::team
