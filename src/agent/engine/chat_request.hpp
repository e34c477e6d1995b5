#pragma once
// The envelope and bodies of chat-completions requests to the platform's relay.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent/shared/model_info.hpp"
#include "net/http_client.hpp"

namespace vornix::agent {

inline constexpr const char* kChatCompletionsPath = "/api/v1/chat/completions";
inline constexpr const char* kModelsPath = "/api/v1/models";

// A prepared POST: sent unchanged on every attempt.
struct AiRequest {
  std::string url;
  net::HttpHeaders headers;
  std::string body;
};

// Adds "x-vornix-kind" and, when the run tag is not empty, "x-vornix-run".
void set_ai_request_headers(net::HttpHeaders& headers, std::string_view kind, std::string_view run_tag);

// Content-Type, the two headers above, then Cookie when there are cookies; in that order.
AiRequest make_ai_request(std::string url, std::string body, std::string_view kind, std::string_view run_tag,
                          std::string_view cookie);

// Request bodies, as compact JSON with members sorted at every level. The messages are taken by
// value: a caller that has no further use for them moves them in instead of copying.
std::string step_request_body(const ModelInfo& info, std::vector<nlohmann::json> messages, const nlohmann::json& tools);
std::string final_request_body(const ModelInfo& info, std::vector<nlohmann::json> messages,
                               const nlohmann::json& tools);
// Compaction's summary request and the team board update: messages only.
std::string plain_request_body(std::vector<nlohmann::json> messages);

}  // namespace vornix::agent
