/*
 * Gets the runtimes ready and describes them. Both entry points unpack first and return that
 * step's error unchanged. prepare_runtimes then makes the activity's Python environment and
 * reports the activity folder, while runtime_prepare reports the workspace root and turns the
 * description into JSON text.
 */
#include "runtimes/prepare.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "platform/folders.hpp"
#include "runtimes/archive.hpp"
#include "runtimes/child_env.hpp"
#include "runtimes/venv.hpp"

namespace vornix::runtimes {

namespace fs = std::filesystem;

namespace {

// A Linux path may hold bytes that are not UTF-8. The result is for display and may not lead back
// to the folder.
std::string shown_path(const fs::path& p) { return utf8::decode_lossy(p.native()); }

RuntimeInfo describe(const UnpackedRuntimes& unpacked, const fs::path& workspace, const Settings& settings) {
  return RuntimeInfo{
      .manifest = unpacked.manifest,
      .os = "linux",
      .shell = pick_shell(unpacked.root),
      .root = shown_path(unpacked.root),
      .workspace = shown_path(workspace),
      .data_dir = shown_path(platform::data_dir(settings)),
      .unpack_seconds = unpacked.unpack_seconds,
  };
}

}  // namespace

std::string runtime_info_json(const RuntimeInfo& info) {
  // The ordered type keeps the members as written here; the plain json type would sort them by
  // name.
  nlohmann::ordered_json manifest = {
      {"id", info.manifest.id},         {"target", info.manifest.target}, {"python", info.manifest.python},
      {"uv", info.manifest.uv},         {"node", info.manifest.node},
  };
  nlohmann::ordered_json out = {
      {"manifest", manifest},
      {"os", info.os},
      {"shell", info.shell},
      {"root", info.root},
      {"workspace", info.workspace},
      {"data_dir", info.data_dir},
      {"unpack_seconds", std::isfinite(info.unpack_seconds) ? nlohmann::ordered_json(info.unpack_seconds)
                                                             : nlohmann::ordered_json(nullptr)},
  };
  // Compact, on one line. Invalid UTF-8 in a string is replaced, where the default handler would
  // throw.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string pick_shell(const fs::path& runtimes_root) { return has_busybox(runtimes_root) ? "busybox sh" : "sh"; }

Result<RuntimeInfo> prepare_runtimes(const std::optional<fs::path>& resource_hint, const fs::path& activity_dir,
                                     const Settings& settings) {
  auto unpacked = unpack_bundled_runtimes(resource_hint, settings);
  if (!unpacked) return fail(unpacked.error());
  // Needs the unpacked root, since the environment is made with the Python in it. On failure the
  // unpacked runtimes stay for the next call.
  if (auto venv = ensure_venv(unpacked->root, activity_dir); !venv) return fail(venv.error());
  return describe(*unpacked, activity_dir, settings);
}

Result<std::string> runtime_prepare(const std::optional<fs::path>& resource_hint, const Settings& settings) {
  auto unpacked = unpack_bundled_runtimes(resource_hint, settings);
  if (!unpacked) return fail(unpacked.error());
  return runtime_info_json(describe(*unpacked, platform::workspace_root(settings), settings));
}

}  // namespace vornix::runtimes
