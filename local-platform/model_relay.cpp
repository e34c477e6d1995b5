/*
 * Answers the two model routes by asking the configured endpoint. Both handlers get the endpoint's
 * model name from model(); models() shows it under the id "default", while chat() writes it into
 * the caller's request and streams the answer back through callbacks. Requests may overlap, so the
 * learnt name they share is kept under the mutex. An error reply is possible only until the
 * streamed head goes out; after that a failure can only cut the connection.
 */
#include "local-platform/model_relay.hpp"

#include <chrono>
#include <nlohmann/json.hpp>

namespace vornix::test {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// An error the program's reader takes apart like a provider's.
void relay_error(ReplyWriter& w, int status, const std::string& message) {
  json body = {{"error", {{"message", "stand-in relay: " + message}}}};
  w.reply(status, {{"Content-Type", "application/json"}}, body.dump());
}

net::HttpClient::Settings client_settings() {
  net::HttpClient::Settings s;
  s.user_agent = "vornix-standin";
  s.connect_timeout = 10s;
  s.read_timeout = 180s;  // models may think a long time before the first byte
  s.redirects = net::RedirectPolicy::none;
  return s;
}

}  // namespace

// Trailing slashes go because each path brings its own: a root ending in "/v1/" would otherwise
// give "/v1//models".
ModelRelay::ModelRelay(Upstream upstream) : upstream_(std::move(upstream)), client_(client_settings()) {
  while (upstream_.base.ends_with('/')) upstream_.base.pop_back();
}

void ModelRelay::add_routes(TestHttpServer& server) {
  server.route("GET", "/api/v1/models", [this](const RecordedRequest&, ReplyWriter& w) { models(w); });
  server.route("POST", "/api/v1/chat/completions", [this](const RecordedRequest& r, ReplyWriter& w) { chat(r, w); });
}

std::string ModelRelay::url(const char* path) const { return upstream_.base + path; }

net::HttpHeaders ModelRelay::auth() const {
  if (upstream_.key.empty()) return {};
  return {{"Authorization", "Bearer " + upstream_.key}};
}

// The configured name wins, then the learnt one, and only then is the endpoint asked. The mutex is
// not held while asking, so first requests that overlap may each ask, and the last to finish sets
// the name. A failure is not stored: the next call tries again.
std::expected<std::string, std::string> ModelRelay::model() {
  if (!upstream_.model.empty()) return upstream_.model;
  {
    std::lock_guard lock(mutex_);
    if (!listed_model_.empty()) return listed_model_;
  }
  net::HttpRequest request;
  request.url = url("/models");
  request.headers = auth();
  request.total_timeout = 15s;
  net::HttpReply reply = client_.send(request);
  if (!reply.ok()) return std::unexpected("cannot reach " + request.url + ": " + reply.error_text);
  // Bad JSON gives a discarded value instead of an exception; it fails the is_object() test below
  // and ends as an answer without a model.
  json list = json::parse(reply.body, nullptr, false);
  const json* first = nullptr;
  if (list.is_object() && list.contains("data") && list["data"].is_array() && !list["data"].empty())
    first = &list["data"][0];
  if (reply.status / 100 != 2 || !first || !first->is_object() || !first->contains("id") || !(*first)["id"].is_string())
    return std::unexpected(request.url + " answered " + std::to_string(reply.status) +
                           " without a model; set VORNIX_STANDIN_UPSTREAM_MODEL");
  std::lock_guard lock(mutex_);
  listed_model_ = (*first)["id"].get<std::string>();
  return listed_model_;
}

void ModelRelay::models(ReplyWriter& w) {
  auto name = model();
  if (!name) {
    relay_error(w, 502, name.error());
    return;
  }
  json list = {{"object", "list"}, {"data", json::array({{{"id", "default"}, {"object", "model"}, {"root", *name}}})}};
  w.reply(200, {{"Content-Type", "application/json"}}, list.dump());
}

void ModelRelay::chat(const RecordedRequest& request, ReplyWriter& w) {
  json body = json::parse(request.body, nullptr, false);
  if (!body.is_object()) {
    relay_error(w, 400, "the request body is not a JSON object");
    return;
  }
  auto name = model();
  if (!name) {
    relay_error(w, 502, name.error());
    return;
  }
  body["model"] = *name;

  net::HttpRequest up;
  up.method = "POST";
  up.url = url("/chat/completions");
  up.headers = {{"Content-Type", "application/json"}, {"Accept", "text/event-stream"}};
  for (auto& h : auth()) up.headers.push_back(std::move(h));
  up.body = body.dump();
  bool head_sent = false;
  up.on_head = [&](const net::HttpReply& head) {
    Headers headers;
    // Content-Length is not passed on, since the body goes out in chunks of its own. The status
    // is, so a 429 reaches the program together with its Retry-After.
    for (const char* key : {"Content-Type", "Retry-After", "retry-after-ms"})
      if (auto v = head.header(key)) headers.emplace_back(key, std::string(*v));
    // Set whether or not the head could be written, so that no second head is tried on the same
    // connection.
    head_sent = true;
    return w.chunked_head(head.status, headers);
  };
  up.on_body = [&](std::string_view piece) { return w.chunk(piece); };
  // A zero pause answers false once the stand-in is stopping: the upstream request ends with it.
  up.cancelled = [&] { return !w.pause(0ms); };
  net::HttpReply reply = client_.send(up);
  // The last chunk is sent only for a stream that came to its full end; otherwise half an answer
  // would look whole.
  if (!head_sent) {
    relay_error(w, 502, "cannot reach " + up.url + ": " + reply.error_text);
  } else if (reply.ok() && !reply.stopped) {
    w.end_chunks();
  } else {
    w.close();  // cut short: the program sees the stream end without its last chunk
  }
}

}  // namespace vornix::test
