#pragma once
// The local AI endpoint: a loopback HTTP server through which the student's app calls the model.
// It takes two model-API requests, checks the run's key and relays them to the platform's model
// API with the signed-in student's cookies, streaming the reply back as it arrives. The app never
// sees the cookies; it knows only VORNIX_AI_URL and VORNIX_AI_KEY.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "net/loopback_server.hpp"
#include "net/url.hpp"
#include "platform/process.hpp"

namespace vornix::dev {

struct AiUpstream {
  net::Url base;       // the platform origin with the path "/api/v1/"
  std::string cookie;  // Cookie header text, may be empty
};

// Called once per authorised request, from any connection thread.
using UpstreamProvider = std::function<Result<AiUpstream>()>;

struct AiEndpointOptions {
  net::RequestLimits limits;
  std::chrono::milliseconds connect_timeout{10'000};
  // A platform that goes silent must not hold the connection's thread for ever.
  std::chrono::milliseconds read_timeout{180'000};
  // How many connections are served at once; an idle one waits no longer than a receive may, a
  // head takes no longer than the request limits allow, and so does a body (read only once the
  // route and the key are checked). A relayed reply the app stops taking is cut off.
  net::ServeLimits serving{.max_wait = net::RequestLimits{}.receive_timeout,
                           .head_time = net::RequestLimits{}.head_time};
};

struct AiEndpoint {
  std::uint16_t port = 0;
  std::string key;  // 32 lower-case hexadecimal digits
  // ("VORNIX_AI_URL", "http://127.0.0.1:{port}/v1"), ("VORNIX_AI_KEY", key)
  platform::EnvPairs env() const;
};

// Takes the bound listener, makes the key and starts serving for the rest of the program. Fails
// when the port cannot be read, the random source fails or the thread cannot start.
Result<AiEndpoint> start_ai_endpoint(UniqueFd listener, std::shared_ptr<const UpstreamProvider> provider,
                                     AiEndpointOptions options = {});

// One connection: reads, checks and answers (or relays) its request. Exposed for tests.
void serve_ai_proxy(UniqueFd connection, const std::string& key, const UpstreamProvider& provider,
                    const AiEndpointOptions& options, std::string received = {});

}  // namespace vornix::dev
