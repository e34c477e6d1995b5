/*
 * Sends one HTTP request to the platform and turns its outcome into JSON text or an error text.
 * The server origin is parsed first, because both the cookie lookup and the endpoint path depend
 * on it. A failed connection ends the call early; after that the status decides whether the body
 * is returned or only searched for an error message.
 */
#include "agent/conversation/project_outputs.hpp"

#include <nlohmann/json.hpp>

#include "agent/conversation/platform_cookies.hpp"
#include "app/origin.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"

namespace vornix::agent {

Result<std::string> project_outputs(const app::AppHandle& app, const std::string& activity_id,
                                    const std::optional<std::string>& output_activity_id,
                                    std::chrono::milliseconds time_limit) {
  auto origin = net::parse_url(app::server_origin(app));
  if (!origin) return fail(origin.error());
  const std::string cookies = platform_cookies(app, origin->href());
  auto endpoint = net::parse_url(kOutputsPath, &*origin);
  if (!endpoint) return fail(endpoint.error());
  net::QueryPairs query{{"activityId", activity_id}};
  if (output_activity_id) query.emplace_back("outputActivityId", *output_activity_id);

  // The limit covers the request alone; the cookie lookup above has already run outside it.
  net::HttpClient::Settings settings;
  settings.total_timeout = time_limit;
  // The request carries the sign-in cookies: they never leave the platform's origin.
  settings.redirects = net::RedirectPolicy::same_origin;
  net::HttpClient client(settings);
  net::HttpRequest request;
  request.url = endpoint->href() + "?" + net::serialize_form_urlencoded(query);
  if (!cookies.empty()) request.headers.emplace_back("Cookie", cookies);
  auto reply = client.send(request);
  if (!reply.ok()) return fail("플랫폼에 연결하지 못했어요: " + reply.error_text);

  auto body = nlohmann::json::parse(reply.body, nullptr, false);
  if (body.is_discarded()) body = nullptr;
  if (reply.status >= 200 && reply.status <= 299)
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (reply.status == 403) return fail("이 프로젝트의 팀에 속해 있지 않아서 가져올 팀 결과가 없어요");
  // A 409 with {"error":"closed"} shows "closed"; with {"error":{"code":1}}, which is not a
  // string, the status text below is used.
  if (body.is_object()) {
    auto error = body.find("error");
    if (error != body.end() && error->is_string()) return fail(error->get<std::string>());
  }
  return fail("플랫폼이 " + std::to_string(reply.status) + "로 답했어요");
}

}  // namespace vornix::agent
