#pragma once
// The platform's model routes relayed to an OpenAI-compatible endpoint, so that a real model can
// answer through the local platform stand-in. The program always asks for the model "default";
// the relay puts the endpoint's model in its place and passes the event stream back as it comes.
#include <expected>
#include <mutex>
#include <string>

#include "net/http_client.hpp"
#include "local-platform/http_server.hpp"

namespace vornix::test {

struct Upstream {
  std::string base;   // the endpoint's API root, e.g. "http://localhost:11434/v1"
  std::string key;    // sent as a bearer token when not empty
  std::string model;  // when empty: the first model the endpoint lists
};

class ModelRelay {
 public:
  explicit ModelRelay(Upstream upstream);
  ModelRelay(const ModelRelay&) = delete;
  ModelRelay& operator=(const ModelRelay&) = delete;

  // "/api/v1/models" and "/api/v1/chat/completions" on the server; the server must stop before
  // this relay goes.
  void add_routes(TestHttpServer& server);

 private:
  void models(ReplyWriter& w);
  void chat(const RecordedRequest& request, ReplyWriter& w);
  // The model to ask for, or why there is none.
  std::expected<std::string, std::string> model();
  std::string url(const char* path) const;
  net::HttpHeaders auth() const;

  Upstream upstream_;
  net::HttpClient client_;
  std::mutex mutex_;
  std::string listed_model_;  // the endpoint's first model, once learnt
};

}  // namespace vornix::test
