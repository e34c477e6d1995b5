// The home-server probe: is the platform server that the home view shows reachable?
#include <nlohmann/json.hpp>

#include "app/home_state.hpp"
#include "app/home_view.hpp"
#include "app/origin.hpp"
#include "base/pool.hpp"
#include "net/http_client.hpp"

namespace vornix::app {

void start_home_probe(const AppHandle& app, const std::string& server) {
  if (app.probe_starter) {
    app.probe_starter(server);
    return;
  }
  // The request blocks for up to its time limit, so it waits on the blocking pool.
  blocking_pool().post([app, server] { probe_home_server(app, server); });
}

void probe_home_server(const AppHandle& app, const std::string& server, std::chrono::milliseconds time_limit) {
  net::HttpReply reply;
  try {
    net::HttpClient::Settings settings;
    settings.total_timeout = time_limit;
    net::HttpClient client(settings);
    net::HttpRequest request;
    request.url = server + std::string(kExplorerPath);
    // The reply's head is the answer; its body is not waited for.
    request.on_head = [](const net::HttpReply&) { return false; };
    reply = client.send(request);
  } catch (...) {
    return;  // no client, no probe
  }
  bool reachable = reply.ok();
  if (!reachable) app.write_log("unreachable " + server + ": " + reply.error_text);
  // The home view may have been sent elsewhere meanwhile; then this result is stale.
  if (server_origin(app) == server) emit_home_server(app, server, reachable);
}

void emit_home_server(const AppHandle& app, const std::string& server, bool reachable) {
  if (auto home = app.state<HomeState>()) {
    (void)home->unreachable.write([&](auto& v) {
      if (!reachable) v = server;
      else if (v == server) v.reset();
    });
  }
  nlohmann::ordered_json payload;
  payload["server"] = server;
  payload["reachable"] = reachable;
  app.emit("home-server", payload.dump());
}

void repeat_unreachable_server(const AppHandle& app) {
  auto home = app.state<HomeState>();
  if (!home) return;
  auto server = home->unreachable.read([](const auto& v) { return v; });
  if (server && *server == server_origin(app)) emit_home_server(app, *server, false);
}

}  // namespace vornix::app
