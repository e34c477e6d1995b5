// fetch_url: one http(s) page as text for the model, under a line naming address, status and type.
#include <chrono>
#include <memory>

#include "agent/tools/command_tools.hpp"
#include "agent/tools/html_to_text.hpp"
#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"

namespace vornix::agent::tools {

namespace {

constexpr const char* kFetchUserAgent = "Vornix desktop (student coding agent)";
constexpr std::chrono::milliseconds kFetchTimeLimit{20'000};
// Only this much of a body is decoded; reading stops there, so a huge page costs no more memory.
constexpr std::size_t kFetchBodyBytes = std::size_t{2} << 20;

// The Content-Type value when it is readable header text (visible ASCII, blanks and tabs).
std::optional<std::string> readable_content_type(const net::HttpReply& reply) {
  auto value = reply.header("Content-Type");
  if (!value) return std::nullopt;
  for (unsigned char c : *value)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  return ascii_lower(*value);
}

bool looks_like_html(const std::optional<std::string>& content_type, std::string_view decoded) {
  if (content_type && content_type->find("html") != std::string::npos) return true;
  const std::string_view start = utf8::trim_start(decoded);
  if (utf8::lower_for_ascii_match(start.substr(0, 64)).starts_with("<!doctype html")) return true;
  return start.starts_with("<html");
}

}  // namespace

ToolOutcome fetch_url_tool(const std::string& url, const RunSettings& settings) {
  auto parsed = net::parse_url(utf8::trim(url));
  if (!parsed) return {"not a URL: " + url, false, std::nullopt};
  const std::string scheme = parsed->scheme();
  if (scheme != "http" && scheme != "https") return {"only http(s) pages can be fetched: " + url, false, std::nullopt};

  std::string body;
  net::HttpRequest request;
  request.url = parsed->href();
  request.headers.emplace_back("user-agent", kFetchUserAgent);
  request.total_timeout = kFetchTimeLimit;
  request.on_body = [&body](std::string_view chunk) {
    body.append(chunk.substr(0, kFetchBodyBytes - body.size()));
    return body.size() < kFetchBodyBytes;
  };
  const auto client = settings.client ? settings.client : std::make_shared<const net::HttpClient>();
  const net::HttpReply reply = client->send(request);
  if (!reply.ok()) return {url + ": " + reply.error_text, false, std::nullopt};

  const auto content_type = readable_content_type(reply);
  std::string type = "unknown type";
  if (content_type && !content_type->empty()) type = content_type->substr(0, content_type->find(';'));

  const std::string decoded = utf8::decode_lossy(body);
  const std::string page = looks_like_html(content_type, decoded) ? html_to_text(decoded) : decoded;
  std::string text = parsed->href() + " (" + std::to_string(reply.status) + ", " + type + ")\n";
  text += utf8::trim(page);
  return {std::move(text), reply.status >= 200 && reply.status <= 299, std::nullopt};
}

}  // namespace vornix::agent::tools
