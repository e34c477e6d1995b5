/*
 * Builds the deploy's HTTP requests, sends them and turns the replies into records or error texts.
 * Prepare, version upload and picture upload each resolve their URL against the client's origin,
 * fill a request and hand it to send_app_request, which adds the cookie and sorts transport
 * failures from refused statuses. The first two then parse the body through read_app; a picture's
 * reply body is dropped. decode_thumbnail stands apart: it works on text only and sends nothing.
 */
#include "deploy/app_requests.hpp"

#include <sodium.h>

#include <array>
#include <nlohmann/json.hpp>

#include "base/json_quote.hpp"
#include "base/utf8.hpp"
#include "net/loopback_server.hpp"

namespace vornix::deploy {
namespace {

// Prefers the reply's own "error" string and falls back to the status line. A body that isn't JSON
// makes the parser throw, and the empty catch leads to the same fallback, so a 404 with an HTML
// body reads "the server answered 404 Not Found".
std::string status_error(int status, std::string_view body) {
  try {
    auto value = nlohmann::json::parse(body);
    if (value.is_object()) {
      auto it = value.find("error");
      // An empty message would leave the student with a blank failure: the status says more.
      if (it != value.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
        return it->get<std::string>();
    }
  } catch (const std::exception&) {
  }
  std::string_view phrase = net::reason_phrase(status);
  return "the server answered " + std::to_string(status) + " " +
         (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Takes the send result as it came, so a failed request passes its error straight through and only
// a 2xx body reaches the parser. Links are resolved against the client's origin.
Result<AppInfo> read_app(const app::PlatformClient& client, const Result<std::string>& body) {
  if (!body) return fail(body.error());
  auto reply = read_app_reply(*body);
  if (!reply) return fail(reply.error());
  return resolve_app_links(client.origin, std::move(reply->app));
}

}  // namespace

Result<std::string> send_app_request(net::HttpRequest request, const app::PlatformClient& client) {
  if (!client.cookies.empty()) {
    // Checked before anything is sent; without cookies the request goes out with no Cookie header
    // at all.
    if (!net::valid_header_value(client.cookies))
      return fail("couldn't reach the server: invalid Cookie header value");
    request.headers.emplace_back("Cookie", client.cookies);
  }
  // The cookie goes with the request: never let a redirect carry it to another origin.
  request.redirects = net::RedirectPolicy::same_origin;
  net::HttpReply reply = client.client.send(request);
  if (!reply.ok()) {
    // A failed exchange may carry no text of its own, and the student still needs a message.
    std::string what = reply.error_text.empty() ? "request failed" : reply.error_text;
    // With a status the head arrived and only the body failed.
    if (reply.status != 0) return fail(what);
    return fail("couldn't reach the server: " + what);
  }
  // Decoded before the status check, so the error text taken from a refused reply is valid UTF-8
  // too.
  std::string body = utf8::decode_lossy(reply.body);
  if (reply.status < 200 || reply.status > 299) return fail(status_error(reply.status, body));
  return body;
}

Result<std::string> app_url(const net::Url& origin, std::string_view app_id, std::string_view rest) {
  // Dots are unreserved and would pass the encoding below unchanged; the URL parser would then
  // fold them away as path steps, so ".." with "/versions" would end at /api/desktop/versions.
  if (app_id.empty() || app_id == "." || app_id == "..") return fail(std::string(kBadAppId));
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string path = "/api/desktop/apps/";
  for (unsigned char c : app_id) {
    if (unreserved(c)) {
      path += static_cast<char>(c);
    } else {
      // The high four bits give the first hex digit and the low four the second: '/' is 0x2F and
      // becomes "%2F", so an id "a/b" stays one segment, "a%2Fb".
      path += '%';
      path += kHex[c >> 4];
      path += kHex[c & 15];
    }
  }
  // Appended unencoded, so callers must pass a literal path tail such as "/versions".
  path += rest;
  auto url = net::parse_url(path, &origin);
  if (!url) return fail(url.error());
  return url->href();
}

Result<AppInfo> prepare_app(const app::PlatformClient& client, std::string_view project_id,
                            std::string_view activity_id) {
  auto url = net::parse_url("/api/desktop/apps/prepare", &client.origin);
  if (!url) return fail(url.error());
  net::HttpRequest request;
  request.method = "POST";
  request.url = url->href();
  request.headers.emplace_back("Content-Type", "application/json");
  // The JSON is written by hand; append_json_string supplies the quotes and escapes, so both ids
  // may hold any text.
  request.body = "{\"activityId\":";
  append_json_string(request.body, activity_id);
  request.body += ",\"projectId\":";
  append_json_string(request.body, project_id);
  request.body += '}';
  return read_app(client, send_app_request(std::move(request), client));
}

Result<AppInfo> upload_app_version(const app::PlatformClient& client, std::string_view app_id,
                                   const std::optional<std::string>& commit, std::string archive) {
  auto url = app_url(client.origin, app_id, "/versions");
  if (!url) return fail(url.error());
  net::HttpRequest request;
  request.method = "POST";
  request.url = std::move(*url);
  // Without a commit the URL carries no query. The value is form-encoded because it is outside
  // text.
  if (commit) request.url += "?" + net::serialize_form_urlencoded({{"commit", *commit}});
  request.headers.emplace_back("Content-Type", "application/gzip");
  request.body = std::move(archive);
  return read_app(client, send_app_request(std::move(request), client));
}

Result<void> upload_app_picture(const app::PlatformClient& client, std::string_view app_id, const Picture& picture) {
  auto url = app_url(client.origin, app_id, "/thumb");
  if (!url) return fail(url.error());
  net::HttpRequest request;
  request.method = "PUT";
  request.url = std::move(*url);
  request.headers.emplace_back("Content-Type", picture.media_type);
  request.body = picture.bytes;
  auto sent = send_app_request(std::move(request), client);
  if (!sent) return fail(sent.error());
  return {};
}

// Checks the scheme, the type and the alphabet in turn before decoding, and gives none at the
// first mismatch. The type must match exactly, so "image/png;charset=x" is refused.
std::optional<Picture> decode_thumbnail(std::string_view text) {
  constexpr std::string_view kScheme = "data:";
  constexpr std::string_view kMarker = ";base64,";
  if (text.size() < kScheme.size() || !text.starts_with(kScheme)) return std::nullopt;
  std::string_view rest = text.substr(kScheme.size());
  auto marker = rest.find(kMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  std::string_view type = rest.substr(0, marker);
  if (type != "image/png" && type != "image/jpeg" && type != "image/webp") return std::nullopt;
  std::string_view data = rest.substr(marker + kMarker.size());
  // libsodium's decoder takes some bytes above 127 for letters of the alphabet: let only the
  // alphabet and the padding reach it.
  for (unsigned char c : data)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
          c == '='))
      return std::nullopt;
  // Room for the decoded bytes: every four characters give at most three, and the extra three
  // cover an incomplete last group. Eight characters reserve 9 bytes and decode to at most 6.
  std::string bytes(data.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), data.data(), data.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  // The decoder stops at the first character it does not take: all of the text must be taken.
  if (end != data.data() + data.size()) return std::nullopt;
  // Cuts the spare room off again, so the picture holds just the decoded bytes.
  bytes.resize(length);
  return Picture{std::move(bytes), std::string(type)};
}

}  // namespace vornix::deploy
