#include "dev/ai_endpoint.hpp"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <nlohmann/json.hpp>

#include "base/uuid.hpp"
#include "platform/ports.hpp"

namespace vornix::dev {
namespace {

std::string error_body(std::string_view message) {
  return nlohmann::json{{"error", {{"message", message}}}}.dump(-1, ' ', false,
                                                                nlohmann::json::error_handler_t::replace);
}

void json_reply(int fd, int status, std::string_view message) {
  (void)net::write_reply(fd, status, "application/json", error_body(message));
}

// Visible ASCII, blanks and tabs only.
bool plain_header_value(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7F); });
}

bool key_matches(std::string_view value, const std::string& key) {
  const std::string expected = "Bearer " + key;
  // The length is no secret (it is fixed); the bytes are compared in constant time.
  return value.size() == expected.size() && sodium_memcmp(value.data(), expected.data(), expected.size()) == 0;
}

const net::HttpClient& relay_client(const AiEndpointOptions& options) {
  static const net::HttpClient client([&] {
    net::HttpClient::Settings s;
    s.connect_timeout = options.connect_timeout;
    s.read_timeout = options.read_timeout;
    // The cookie goes to the platform only: a redirect elsewhere is answered, not followed.
    s.redirects = net::RedirectPolicy::same_origin;
    return s;
  }());
  return client;
}

void relay(UniqueFd connection, const net::Url& target, bool post, const std::string& body, const std::string& cookie,
           const AiEndpointOptions& options) {
  net::HttpRequest req;
  req.method = post ? "POST" : "GET";
  req.url = target.href();
  if (post) {
    req.headers.emplace_back("content-type", "application/json");
    req.body = body;
  }
  if (!cookie.empty()) req.headers.emplace_back("cookie", cookie);
  req.connect_timeout = options.connect_timeout;
  req.read_timeout = options.read_timeout;
  req.redirects = net::RedirectPolicy::same_origin;
  const int fd = connection.get();
  bool head_written = false;
  bool write_failed = false;
  req.on_head = [&](const net::HttpReply& head) {
    std::string type = "application/json";
    if (auto v = head.header("content-type"); v && plain_header_value(*v)) type = std::string(*v);
    std::string out = "HTTP/1.1 " + std::to_string(head.status) + " " + std::string(net::reason_phrase(head.status)) +
                      "\r\nContent-Type: " + type + "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
    head_written = true;
    if (!net::write_all(fd, out)) write_failed = true;
    return !write_failed;
  };
  req.on_body = [&](std::string_view chunk) {
    if (!net::write_all(fd, chunk)) write_failed = true;
    return !write_failed;
  };
  net::HttpReply reply = relay_client(options).send(req);
  if (!head_written) {
    json_reply(fd, 502, "Vornix AI unreachable: " + reply.error_text);
    return;
  }
  // A body that broke off, upstream or because the app stopped taking it, must not look complete
  // to the app: end with a reset, not a close.
  if (!reply.ok() || write_failed) net::reset_connection(std::move(connection));
}

// The status and message a request is refused with (unknown route, then a missing or wrong key);
// none for the two routes relayed.
std::optional<std::pair<int, std::string_view>> refused(const net::ServerRequest& request, const std::string& key) {
  const std::string_view path = std::string_view(request.target).substr(0, request.target.find('?'));
  const bool known = (request.method == "GET" && path == "/v1/models") ||
                     (request.method == "POST" && path == "/v1/chat/completions");
  if (!known) return std::pair{404, std::string_view("not found")};
  auto auth = net::find_header(request.headers, "authorization");
  if (!auth || !key_matches(*auth, key)) return std::pair{401, std::string_view("bad or missing VORNIX_AI_KEY")};
  return std::nullopt;
}

}  // namespace

platform::EnvPairs AiEndpoint::env() const {
  return {{"VORNIX_AI_URL", "http://127.0.0.1:" + std::to_string(port) + "/v1"}, {"VORNIX_AI_KEY", key}};
}

void serve_ai_proxy(UniqueFd connection, const std::string& key, const UpstreamProvider& provider,
                    const AiEndpointOptions& options, std::string received) {
  const int fd = connection.get();
  // The route and the key are checked on the head alone: only the app that holds the key gets a
  // body read, and that within its time limit.
  const std::size_t head_end = received.find("\r\n\r\n");
  if (head_end != std::string::npos && head_end <= options.limits.max_head) {
    const net::ServerRequest head = net::parse_request_head(std::string_view(received).substr(0, head_end));
    if (auto refusal = refused(head, key)) return json_reply(fd, refusal->first, refusal->second);
  }
  auto request = net::read_request(fd, options.limits, std::move(received));
  if (!request) return;
  if (auto refusal = refused(*request, key)) return json_reply(fd, refusal->first, refusal->second);
  const bool post = request->method == "POST";
  const char* route = post ? "chat/completions" : "models";

  auto upstream = provider();
  if (!upstream) return json_reply(fd, 502, upstream.error());
  auto target = net::parse_url(route, &upstream->base);
  if (!target) return json_reply(fd, 502, "bad server address");
  relay(std::move(connection), *target, post, request->body, upstream->cookie, options);
}

Result<AiEndpoint> start_ai_endpoint(UniqueFd listener, std::shared_ptr<const UpstreamProvider> provider,
                                     AiEndpointOptions options) {
  auto port = platform::local_port(listener.get());
  if (!port) return fail(port.error());
  AiEndpoint endpoint;
  endpoint.port = *port;
  try {
    endpoint.key = uuid_v4();
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  std::erase(endpoint.key, '-');
  if (sodium_init() < 0) return fail("cannot set up the key check");
  auto started = net::serve_connections(
      std::move(listener),
      [key = endpoint.key, provider, options](UniqueFd conn, std::string received) {
        serve_ai_proxy(std::move(conn), key, *provider, options, std::move(received));
      },
      options.serving);
  if (!started) return fail(started.error());
  return endpoint;
}

}  // namespace vornix::dev
