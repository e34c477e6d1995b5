/*
 * Sends the team's HTTP requests and turns the outcome into a reply body or a TeamRequestError. A
 * client is built for one origin; refresh_team_cookies moves text from the cookie source into a
 * guarded field, and send_team_raw puts that text on the request, so a caller that needs current
 * cookies refreshes before it sends. The last functions read JSON strictly and keep the device id,
 * on disk and in the process.
 */
#include "team/team_client.hpp"

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/origin.hpp"
#include "base/ids.hpp"
#include "base/strict_json.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"
#include "build_config.hpp"
#include "platform/folders.hpp"

namespace vornix::team {
namespace {

// The platform's message in an error reply.
std::string error_reply_message(const std::string& body) {
  // Parsing without exceptions gives a discarded value for a body that is not JSON. Treated as
  // null it yields an empty message, so an HTML page under status 502 shows only as "HTTP 502".
  Json value = Json::parse(body, nullptr, false);
  if (value.is_discarded()) value = nullptr;
  if (value.is_object()) {
    auto error = value.find("error");
    if (error != value.end() && error->is_object()) {
      auto message = error->find("message");
      if (message != error->end() && message->is_string()) return message->get<std::string>();
    }
    // The error may also be plain text: {"error":"busy"} gives "busy". An error of another shape
    // falls through to the top-level message.
    if (error != value.end() && error->is_string()) return error->get<std::string>();
    auto message = value.find("message");
    if (message != value.end() && message->is_string()) return message->get<std::string>();
  }
  if (value.is_null()) return {};
  return std::string(utf8::first_chars(body, 200));
}

}  // namespace

std::string team_http_error_text(const TeamRequestError& error) {
  if (error.kind == TeamRequestError::Kind::other) return error.message;
  std::string text = "HTTP " + std::to_string(error.status);
  if (!error.message.empty()) text += ": " + error.message;
  return text;
}

Result<std::shared_ptr<TeamClient>> make_team_client(std::string_view origin_text, CookieSource source) {
  auto origin = net::parse_url(origin_text);
  if (!origin) return fail(origin.error());
  net::HttpClient::Settings settings;
  settings.user_agent = build::kUserAgent;
  settings.connect_timeout = kTeamConnectTimeout;
  settings.total_timeout = kTeamTotalTimeout;
  // The Cookie goes with every hop: only redirects that stay on the platform are followed.
  settings.redirects = net::RedirectPolicy::same_origin;
  settings.max_body = kTeamMaxReply;
  std::optional<net::HttpClient> http;
  try {
    http.emplace(std::move(settings));
  } catch (const std::exception&) {
    // The second try leaves the user agent and the timeouts at their defaults. The redirect rule
    // and the size limit are set again, since the Cookie rule above holds for this client too.
    net::HttpClient::Settings plain;
    plain.redirects = net::RedirectPolicy::same_origin;
    plain.max_body = kTeamMaxReply;
    http.emplace(std::move(plain));
  }
  return std::make_shared<TeamClient>(std::move(*origin), std::move(*http), std::move(source));
}

Result<std::shared_ptr<TeamClient>> build_team_client(const app::AppHandle& app) {
  auto origin = net::parse_url(app::server_origin(app));
  if (!origin) return fail(origin.error());
  std::string href = origin->href();
  // The source captures the handle and the address by value, so it does not depend on this call's
  // locals.
  return make_team_client(href, [app, href]() { return app::web_view_cookies_or_none(app, href); });
}

void refresh_team_cookies(TeamClient& client) {
  if (!client.cookie_source) return;
  std::optional<std::string> text;
  try {
    text = client.cookie_source();
  } catch (...) {
    return;
  }
  // None differs from an empty text: none keeps the old cookies, while an empty text replaces them
  // and no Cookie header is sent afterwards.
  if (!text) return;
  try {
    (void)client.cookies.write([&](std::string& c) { c = std::move(*text); });
  } catch (...) {
  }
}

std::string team_cookie_header(const TeamClient& client) {
  return client.cookies.read([](const std::string& c) { return c; });
}

TeamResult<TeamReply> send_team_raw(const TeamClient& client, const TeamRequest& request) {
  auto url = net::parse_url(request.path, &client.origin);
  if (!url) return std::unexpected(TeamRequestError::other(url.error()));
  std::string address = url->href();
  if (!request.query.empty()) {
    // A given query replaces the one in the path. The fragment has to go too, or the new pairs
    // would land behind '#': "/x?a=1#f" with b=2 ends in "/x?b=2".
    auto hash = address.find('#');
    if (hash != std::string::npos) address.erase(hash);
    auto q = address.find('?');
    if (q != std::string::npos) address.erase(q);
    net::QueryPairs pairs;
    for (const auto& [name, value] : request.query) pairs.emplace_back(name, value);
    address += '?';
    address += net::serialize_form_urlencoded(pairs);
  }
  net::HttpRequest http;
  http.url = std::move(address);
  if (request.body) {
    http.method = "POST";
    http.headers.emplace_back("Content-Type", "application/json");
    http.body = *request.body;
  }
  std::string cookie = team_cookie_header(client);
  if (!cookie.empty()) {
    if (!net::valid_header_value(cookie))
      return std::unexpected(TeamRequestError::other("invalid Cookie header value"));
    http.headers.emplace_back("Cookie", std::move(cookie));
  }
  // The local shared_ptr keeps the flag alive while the request holds a raw pointer to it. The
  // check comes first so that a cancelled client starts no request.
  auto cancelled = client.cancelled;
  if (cancelled->load()) return std::unexpected(TeamRequestError::other("request cancelled"));
  http.cancel_with(cancelled.get());
  net::HttpReply reply = client.http.send(http);
  if (!reply.ok()) {
    if (reply.error == net::HttpErrorKind::too_large)
      return std::unexpected(TeamRequestError::other("reply too large"));
    return std::unexpected(TeamRequestError::other(reply.error_text.empty() ? "request failed" : reply.error_text));
  }
  std::string body = utf8::decode_lossy(reply.body);
  if (reply.status < 200 || reply.status > 299)
    return std::unexpected(TeamRequestError::http(static_cast<std::uint16_t>(reply.status), error_reply_message(body)));
  return TeamReply{reply.status, std::move(body)};
}

TeamResult<std::string> send_team_request(const TeamClient& client, const TeamRequest& request) {
  auto reply = send_team_raw(client, request);
  if (!reply) return std::unexpected(std::move(reply.error()));
  return std::move(reply->body);
}

Result<std::string> read_any_json(std::string_view body) {
  // The strict reader's messages, for a value of any shape.
  try {
    strict_json::Reader r(body);
    Json value;
    r.read_value(value, 0);
    r.finish();
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const strict_json::ReadError& e) {
    return fail(e.what());
  }
}

Result<std::string> load_or_make_device_id(const std::filesystem::path& data_dir) {
  const auto file = data_dir / "device-id";
  {
    std::ifstream in(file, std::ios::binary);
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      std::string content = text.str();
      // Content that is not valid UTF-8 or not a valid id counts as no id, and the file is then
      // overwritten with a new one.
      auto trimmed = utf8::is_valid(content) ? std::string(utf8::trim(content)) : std::string();
      if (is_valid_id(trimmed)) return trimmed;
    }
  }
  std::string id;
  try {
    id = uuid_v4();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  std::error_code ec;
  // A failed folder creation or write is not reported; the caller still gets the new id.
  std::filesystem::create_directories(data_dir, ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (out) out << id;
  return id;
}

Result<std::string> device_id(const Settings& settings) {
  static std::mutex mutex;
  static std::optional<std::string> kept;
  // The lock is held through the file access, so two first callers cannot each make an id. A
  // failure is not kept, and the next call tries again.
  std::lock_guard lock(mutex);
  if (kept) return *kept;
  auto id = load_or_make_device_id(platform::data_dir(settings));
  if (id) kept = *id;
  return id;
}

}  // namespace vornix::team
