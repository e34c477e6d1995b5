#pragma once
// The dev servers of the open activities, and the preview servers.
#include <filesystem>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "base/guarded.hpp"
#include "base/result.hpp"
#include "base/settings.hpp"
#include "base/unique_fd.hpp"
#include "platform/process.hpp"

namespace vornix::dev {

// One dev server's record.
struct DevServer;

struct DevState {
  static constexpr std::string_view kStateName = "DevState";
  // The local AI endpoint's two variables once an endpoint has started; then fixed for the run.
  Guarded<std::optional<platform::EnvPairs>> ai_env;
  // Activity folder (without a trailing "/"; compared component by component) -> its dev server.
  // Records are only added. At exit every server is stopped while this lock is held.
  Guarded<std::map<std::filesystem::path, std::shared_ptr<DevServer>>> servers;

  // What a new record needs from outside; tests replace them.
  // The runtimes root, unpacked when needed (blocking).
  std::function<Result<std::filesystem::path>(const Settings&)> prepare_runtimes;
  // The endpoint's listener on 127.0.0.1 at a port the system picks.
  std::function<Result<UniqueFd>()> bind_endpoint;

  DevState();
};

class ServedRoot;
struct StartedPreview;

// A static preview server of an activity folder: the folder it serves now, and its port.
struct PreviewServer {
  std::shared_ptr<ServedRoot> root;
  std::uint16_t port = 0;
};

struct PreviewState {
  static constexpr std::string_view kStateName = "PreviewState";
  // Activity folder (keyed as DevState's) -> its static preview server. Entries are only added:
  // a server runs until the program ends. Held across a server's start, so concurrent target
  // requests for one folder never start two.
  Guarded<std::map<std::filesystem::path, PreviewServer>> servers;
  // Starts a server for a folder; tests replace it.
  std::function<Result<StartedPreview>(std::filesystem::path)> start_server;

  PreviewState();
};

}  // namespace vornix::dev
