/*
 * Prepares requests as two separate halves. The body functions extend one shared base of messages,
 * model and stream flag and give JSON text; make_ai_request then wraps a finished body with its
 * URL and headers without looking inside it.
 */
#include "agent/engine/chat_request.hpp"

#include <iterator>

#include "agent/shared/json_text.hpp"

namespace vornix::agent {

using nlohmann::json;

void set_ai_request_headers(net::HttpHeaders& headers, std::string_view kind, std::string_view run_tag) {
  headers.emplace_back("x-vornix-kind", std::string(kind));
  if (!run_tag.empty()) headers.emplace_back("x-vornix-run", std::string(run_tag));
}

AiRequest make_ai_request(std::string url, std::string body, std::string_view kind, std::string_view run_tag,
                          std::string_view cookie) {
  AiRequest request{std::move(url), {}, std::move(body)};
  request.headers.emplace_back("Content-Type", "application/json");
  set_ai_request_headers(request.headers, kind, run_tag);
  if (!cookie.empty()) request.headers.emplace_back("Cookie", std::string(cookie));
  return request;
}

namespace {

json base_body(std::vector<json> messages) {
  json body = json::object();
  // Move iterators take each message out of the vector, so a long conversation is not copied
  // again; the vector is spent afterwards.
  body["messages"] = json::array_t(std::make_move_iterator(messages.begin()), std::make_move_iterator(messages.end()));
  body["model"] = "default";
  body["stream"] = true;
  return body;
}

}  // namespace

std::string step_request_body(const ModelInfo& info, std::vector<json> messages, const json& tools) {
  json body = base_body(std::move(messages));
  body["max_tokens"] = info.max_tokens;
  if (info.send_reasoning) body["reasoning"] = json{{"effort", info.effort}};
  body["tools"] = tools;
  return compact_json(body);
}

std::string final_request_body(const ModelInfo& info, std::vector<json> messages, const json& tools) {
  json body = base_body(std::move(messages));
  body["max_tokens"] = info.max_tokens;
  // The tools stay listed, but "none" tells the model to answer with text. Unlike a step request,
  // this one carries no reasoning setting.
  body["tool_choice"] = "none";
  body["tools"] = tools;
  return compact_json(body);
}

std::string plain_request_body(std::vector<json> messages) { return compact_json(base_body(std::move(messages))); }

}  // namespace vornix::agent
