/*
 * Answers one request about an activity folder by joining three independent findings into a JSON
 * object. preview_target checks the folder, copies out the managed server's state, searches for
 * roots on the blocking pool, and only then starts or re-points the static server through
 * serve_static_root. The map in PreviewState, keyed by folder, lets later calls reuse the same
 * server and port.
 */
#include "dev/preview_target.hpp"

#include <exception>
#include <optional>

#include "base/json_quote.hpp"
#include "base/pool.hpp"
#include "dev/dev_record.hpp"
#include "dev/dev_registry.hpp"
#include "dev/preview_roots.hpp"
#include "dev/preview_server.hpp"
#include "platform/folders.hpp"

namespace vornix::dev {
namespace fs = std::filesystem;

// The lambda picks the one-argument overload, the one that finds its own port.
PreviewState::PreviewState() : start_server([](fs::path folder) { return start_preview_server(std::move(folder)); }) {}

namespace {

std::string json_text_or_null(const std::optional<std::string>& text) { return text ? json_quote(*text) : "null"; }

// The port of the folder's server, now serving `root`: the existing one re-pointed, else a new one.
Result<std::uint16_t> serve_static_root(PreviewState& previews, const fs::path& key, const fs::path& root) {
  // Lookup, start and insert happen in one write call, so two requests for the same folder cannot
  // both find it missing and start two servers.
  auto port = previews.servers.write([&](auto& servers) -> Result<std::uint16_t> {
    if (auto it = servers.find(key); it != servers.end()) {
      if (auto set = it->second.root->set(root); !set) return fail(set.error());
      return it->second.port;
    }
    auto started = previews.start_server(root);
    // A failed start adds nothing to the map, so the next request tries again.
    if (!started) return fail("preview server: " + started.error());
    servers.emplace(key, PreviewServer{std::move(started->root), started->port});
    return started->port;
  });
  if (!port) return fail(port.error());
  return *port;
}

}  // namespace

Result<std::string> preview_target(const app::AppHandle& app, PreviewState& previews, const DevState& devs,
                                   const std::string& dir) {
  // Comes first, so that no file is searched and no server started for a folder that fails the
  // check.
  if (!platform::dir_in_workspace(dir, platform::workspace_root(*app.settings)))
    return fail(platform::kNotActivityFolder);
  const fs::path key = dev_key(dir);

  const std::optional<DevSnapshot> managed = devs.servers.read([&](const auto& servers) -> std::optional<DevSnapshot> {
    auto it = servers.find(key);
    if (it == servers.end()) return std::nullopt;
    return dev_status_snapshot(*it->second);
  });

  PreviewRoots roots;
  try {
    // The caller waits here for the search; an exception thrown by it becomes this call's error
    // text.
    roots = blocking_pool().submit([folder = fs::path(dir)] { return find_preview_roots(folder); }).get();
  } catch (const std::exception& e) {
    return fail(e.what());
  }

  // Holds finished JSON, not text to be quoted: either the bare word null or a whole object.
  std::string dev = "null";
  if (roots.dev_root) {
    dev = "{\"dir\":" + json_quote(relative_slash_path(dir, *roots.dev_root)) +
          ",\"command\":" + json_quote(preview_command(*roots.dev_root)) + "}";
  }
  std::optional<std::string> url, root;
  // Without a static root both fields are null, and a server started by an earlier call keeps
  // running with the root it had.
  if (roots.static_root) {
    auto port = serve_static_root(previews, key, *roots.static_root);
    if (!port) return fail(port.error());
    url = "http://127.0.0.1:" + std::to_string(*port) + "/";
    root = relative_slash_path(dir, *roots.static_root);
  }
  return "{\"url\":" + json_text_or_null(url) + ",\"root\":" + json_text_or_null(root) + ",\"dev\":" + dev +
         ",\"managed\":" + snapshot_json(managed) + "}";
}

}  // namespace vornix::dev
