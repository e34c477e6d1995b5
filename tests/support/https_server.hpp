#pragma once
// A loopback HTTPS server for tests (cpp-httplib's SSLServer) with a certificate for 127.0.0.1
// signed by the test CA that the build makes. Programs trust that CA only when they run under
// tests/support/with-test-ca. Each path is scripted with a handler; requests are counted per path.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vornix::test {

struct HttpsReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, the reply promises the whole body but the connection is cut after this many bytes.
  std::optional<std::size_t> cut_after;
};

class HttpsServer {
 public:
  using Handler = std::function<HttpsReply()>;  // runs on a server thread; may block (bounded)

  HttpsServer();
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:{port}{path}"
  std::string url(const std::string& path) const;
  // Any other path answers 404.
  void on(const std::string& path, Handler handler);
  void on(const std::string& path, HttpsReply reply);
  // Requests that reached a path so far.
  int hits(const std::string& path) const;
  // User-Agent and Cookie headers of the last request to a path.
  std::string last_header(const std::string& path, const std::string& name) const;

  // The test CA's certificate (PEM), for with-test-ca.
  static std::string ca_file();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace vornix::test
