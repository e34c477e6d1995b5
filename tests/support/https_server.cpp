/*
 * Answers HTTPS requests on a loopback port with replies that a test scripts per path. The
 * constructor installs one catch-all GET route, binds a free port, runs the listening loop on its
 * own thread and returns once that loop runs. Server threads and the test share the maps of
 * handlers, counts and headers under one mutex, so a path can be scripted or changed while
 * requests arrive.
 */
#include "https_server.hpp"

#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "wait.hpp"

namespace vornix::test {

struct HttpsServer::Impl {
  Impl() : server(VORNIX_TEST_CA_DIR "/server.pem", VORNIX_TEST_CA_DIR "/server.key") {}
  httplib::SSLServer server;
  std::thread thread;
  mutable std::mutex mutex;
  std::map<std::string, Handler> handlers;
  std::map<std::string, int> hits;
  std::map<std::string, httplib::Headers> last;
};

HttpsServer::HttpsServer() : impl_(std::make_unique<Impl>()) {
  if (!impl_->server.is_valid()) throw std::runtime_error("https test server: certificate not loaded");
  impl_->server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
    Handler handler;
    {
      // The handler is copied out under the lock and called after it is released, so one that
      // blocks holds up neither other paths nor hits(). Counting comes before the lookup, so
      // requests answered 404 count too.
      std::lock_guard lock(impl_->mutex);
      ++impl_->hits[req.path];
      impl_->last[req.path] = req.headers;
      if (auto it = impl_->handlers.find(req.path); it != impl_->handlers.end()) handler = it->second;
    }
    if (!handler) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    HttpsReply reply = handler();
    res.status = reply.status;
    for (auto& [k, v] : reply.headers) res.set_header(k, v);
    if (reply.cut_after) {
      // The provider runs after this lambda has returned, so it shares ownership of the body.
      auto body = std::make_shared<std::string>(std::move(reply.body));
      const std::size_t cut = *reply.cut_after;
      // With a 10-byte body and a cut at 4, the reply announces 10 bytes, the first call writes 4,
      // and the next, at offset 4, returns false.
      res.set_content_provider(body->size(), "application/octet-stream",
                               [body, cut](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset >= cut) return false;  // the connection is dropped
                                 sink.write(body->data() + offset, cut - offset);
                                 return true;
                               });
    } else {
      res.set_content(std::move(reply.body), "application/octet-stream");
    }
  });
  port_ = impl_->server.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("https test server: no port");
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // A test's first request waits for the server to run, however long that takes on a busy machine.
  if (!wait_until([&] { return impl_->server.is_running(); }))
    throw std::runtime_error("https test server: not listening");
}

HttpsServer::~HttpsServer() {
  // Ends listen_after_bind(), without which the join would wait forever.
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpsServer::on(const std::string& path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handlers[path] = std::move(handler);
}

void HttpsServer::on(const std::string& path, HttpsReply reply) {
  // Each request gets a fresh copy, so the route can move the body out of it.
  on(path, [reply] { return reply; });
}

int HttpsServer::hits(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->hits.find(path);
  return it == impl_->hits.end() ? 0 : it->second;
}

std::string HttpsServer::last_header(const std::string& path, const std::string& name) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->last.find(path);
  // A path never requested and a header that was not sent both give an empty string.
  if (it == impl_->last.end()) return "";
  auto h = it->second.find(name);
  return h == it->second.end() ? "" : h->second;
}

std::string HttpsServer::ca_file() { return VORNIX_TEST_CA_DIR "/ca.pem"; }

}  // namespace vornix::test
