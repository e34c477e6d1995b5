/*
 * Keeps one record per activity folder and starts, restarts and stops the worker behind it. A
 * first start checks the folder, prepares the runtimes and the shared AI endpoint, then adds the
 * record and launches its worker. Each start or stop raises the record's generation, which makes
 * DevServer::change refuse updates from earlier workers. Where both locks are needed, the table's
 * is taken before the record's.
 */
#include "dev/dev_registry.hpp"

#include <system_error>
#include <thread>

#include "app/origin.hpp"
#include "base/json_quote.hpp"
#include "base/pool.hpp"
#include "dev/dev_worker.hpp"
#include "dev/preview_roots.hpp"
#include "platform/folders.hpp"
#include "platform/ports.hpp"
#include "runtimes/archive.hpp"

namespace vornix::dev {
namespace fs = std::filesystem;

DevState::DevState()
    : prepare_runtimes([](const Settings& settings) -> Result<fs::path> {
        auto unpacked = runtimes::unpack_bundled_runtimes(std::nullopt, settings);
        if (!unpacked) return fail(unpacked.error());
        return unpacked->root;
      }),
      bind_endpoint([] { return platform::pick_free_port(); }) {}

// Makes "/work/a" and "/work/a//" the same key, while "/" alone stays. Nothing else is normalised:
// links and ".." are not resolved here.
fs::path dev_key(std::string_view dir) {
  std::string text(dir);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}

// Hands out a shared pointer, so the record stays valid after the table's lock is released; null
// when the folder has none.
std::shared_ptr<DevServer> find_dev_server(const DevState& state, std::string_view dir) {
  const fs::path key = dev_key(dir);
  return state.servers.read([&](const auto& servers) -> std::shared_ptr<DevServer> {
    auto it = servers.find(key);
    return it == servers.end() ? nullptr : it->second;
  });
}

namespace {

Result<fs::path> checked_dir(const app::AppHandle& app, std::string_view dir) {
  return platform::checked_activity_dir(dir, platform::workspace_root(*app.settings));
}

// Starts the endpoint; none (and no variables for this record) when it cannot.
std::optional<platform::EnvPairs> start_endpoint(const app::AppHandle& app, DevState& state) {
  auto provider = std::make_shared<const UpstreamProvider>(make_upstream_provider(app));
  // An empty bind_endpoint falls back to the same port picker that the constructor installs.
  auto listener = state.bind_endpoint ? state.bind_endpoint() : platform::pick_free_port();
  if (!listener) return std::nullopt;
  auto endpoint = start_ai_endpoint(std::move(*listener), std::move(provider));
  if (!endpoint) return std::nullopt;
  return endpoint->env();
}

}  // namespace

// Origin and cookies are looked up at each call, not when the endpoint starts, so a later sign-in
// is picked up without restarting it.
UpstreamProvider make_upstream_provider(const app::AppHandle& app) {
  return [app]() -> Result<AiUpstream> {
    auto origin = net::parse_url(app::server_origin(app));
    if (!origin) return fail(origin.error());
    auto base = net::parse_url("/api/v1/", &*origin);
    if (!base) return fail(base.error());
    std::string cookie = app::web_view_cookies(app, origin->href());
    return AiUpstream{std::move(*base), std::move(cookie)};
  };
}

void restart_dev_worker(const std::shared_ptr<DevServer>& server) {
  std::uint64_t generation = 0;
  server->fields.write([&](DevFields& f) {
    // Raised under the same lock as the kill: from here on the old worker fails the generation
    // check and cannot store a new pid or status.
    generation = ++f.generation;
    // The pid is still reserved (the worker reaps only after it left the record), so this kill
    // cannot reach an unrelated process.
    if (auto pid = std::exchange(f.pid, std::nullopt)) platform::kill_process_tree(*pid);
    f.status = DevStatus::starting;
    f.url.reset();
    f.message.reset();
  });
  // Sent after the lock is released, as in DevServer::change, so a listener may read the record.
  if (server->notify) server->notify();
  try {
    // The detached thread holds its own shared pointer, which keeps the record alive; nobody joins
    // it. The generation tells the worker which run it belongs to.
    std::thread(ensure_dev_server, server, generation).detach();
  } catch (const std::system_error& e) {
    // Goes through change() so that a newer restart, if one has come in between, is not marked as
    // failed.
    server->change(generation, [&](DevFields& f) {
      f.status = DevStatus::failed;
      f.message = std::string("could not start: ") + e.what();
    });
  }
}

void stop_dev_server(DevServer& server) {
  server.fields.write([&](DevFields& f) {
    // Without a new generation, the worker of the killed child could still overwrite "stopped"
    // with its own result.
    ++f.generation;
    if (auto pid = std::exchange(f.pid, std::nullopt)) platform::kill_process_tree(*pid);
    f.status = DevStatus::stopped;
    f.url.reset();
    f.message = "stopped";
    std::error_code ec;
    // The error code overload does not throw, and the result is ignored: the stop goes on even if
    // the file cannot be removed.
    fs::remove(server.dir / ".vornix" / "dev-url", ec);
  });
  if (server.notify) server.notify();
}

// The table stays locked until the last server is stopped, so no record can be added in the
// meantime.
void stop_all_dev_servers(DevState& state) {
  state.servers.write([](auto& servers) {
    for (auto& [key, server] : servers) stop_dev_server(*server);
  });
}

Result<std::optional<DevSnapshot>> start_dev_server(const app::AppHandle& app, DevState& state, std::string_view dir) {
  auto checked = checked_dir(app, dir);
  if (!checked) return fail(checked.error());
  const fs::path key = dev_key(dir);
  // A known folder gets its snapshot and nothing is started, even if its server has stopped or
  // failed; dev_restart is the way to run it again.
  if (auto existing = find_dev_server(state, dir)) return dev_status_snapshot(*existing);

  // No "dev" script is not an error: the empty optional becomes "null" in dev_ensure.
  if (!has_package_script(*checked, "dev")) return std::optional<DevSnapshot>();

  Result<fs::path> root = fail("");
  try {
    auto settings = app.settings;
    auto prepare = state.prepare_runtimes;
    // The task captures copies and not `state`. get() waits for it and rethrows its exception,
    // which the handler below turns into an error.
    root = blocking_pool().submit([settings, prepare] { return prepare(*settings); }).get();
  } catch (const std::exception& e) {
    return fail(std::string("runtime preparation failed: ") + e.what());
  }
  if (!root) return fail(root.error());

  // The lock is held while the endpoint starts, so two first calls cannot start two. A failure is
  // not remembered: this server runs without the variables, and the next new record tries again.
  auto env = state.ai_env.write([&](std::optional<platform::EnvPairs>& ai_env) {
    if (!ai_env) ai_env = start_endpoint(app, state);
    return ai_env.value_or(platform::EnvPairs{});
  });
  if (!env) return fail(env.error());

  auto made = state.servers.write([&](auto& servers) -> DevSnapshot {
    // Looked up again because the table was unlocked during the preparation and another call may
    // have added the folder.
    if (auto it = servers.find(key); it != servers.end()) return dev_status_snapshot(*it->second);
    auto server = std::make_shared<DevServer>();
    server->dir = *checked;
    server->runtimes_root = *root;
    server->ai_env = std::move(*env);
    server->settings = app.settings;
    server->notify = [app, text = std::string(dir)] { app.emit("dev-state", json_quote(text)); };
    server->folder_log = app.log;
    // Takes the generation from 0 to 1. The table is still locked, so other callers find the
    // record only once its first run has been set up.
    restart_dev_worker(server);
    servers.emplace(key, server);
    return dev_status_snapshot(*server);
  });
  if (!made) return fail(made.error());
  return std::optional<DevSnapshot>(std::move(*made));
}

Result<std::string> dev_ensure(const app::AppHandle& app, DevState& state, const std::string& dir) {
  auto result = start_dev_server(app, state, dir);
  if (!result) return fail(result.error());
  return snapshot_json(*result);
}

Result<std::string> dev_restart(const app::AppHandle& app, DevState& state, const std::string& dir) {
  auto checked = checked_dir(app, dir);
  if (!checked) return fail(checked.error());
  // An existing record keeps the runtimes, settings and AI variables it was made with; only the
  // worker is new.
  if (auto server = find_dev_server(state, dir)) {
    restart_dev_worker(server);
    return snapshot_json(dev_status_snapshot(*server));
  }
  return dev_ensure(app, state, dir);
}

Result<std::string> dev_deps(const app::AppHandle& app, DevState& state, const std::string& dir) {
  auto checked = checked_dir(app, dir);
  if (!checked) return fail(checked.error());
  const fs::path key = dev_key(dir);
  auto done = state.servers.write([&](auto& servers) {
    auto it = servers.find(key);
    if (it == servers.end()) return;
    const auto status = dev_status_snapshot(*it->second).status;
    // A run that is still installing or starting is left alone; a running, stopped or failed one
    // restarts if an install is needed. Unknown folders are passed over, and the answer is "null"
    // in each of these cases.
    if (past_starting(status) && npm_install_needed(it->second->dir)) restart_dev_worker(it->second);
  });
  if (!done) return fail(done.error());
  return std::string("null");
}

}  // namespace vornix::dev
