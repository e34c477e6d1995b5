#pragma once
// The deploys in progress, the deploy's settings and what it reaches outside its own folder: the
// team session of an activity (through a link that the program's wiring sets, since the team
// module is not below this one), the platform client and the runtimes.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "app/platform_client.hpp"
#include "base/guarded.hpp"
#include "base/result.hpp"
#include "deploy/npm_runner.hpp"

namespace vornix::deploy {

// The team runner's answer to a deploy: the folder's commit (none when the branch is unborn) or
// the reason it could not sync.
using SyncAnswer = Result<std::optional<std::string>>;
// Waits at most the bound for the one answer; none when the bound passed or the sender went away.
using SyncReceiver = std::function<std::optional<SyncAnswer>(std::chrono::milliseconds bound)>;

struct TeamModeRole {
  std::string mode;                 // "team" while the activity runs in team mode
  std::optional<std::string> role;  // "leader", "follower", or none while unknown
};

struct TeamLink {
  // None without a team session for the activity; else the receiver of a new sync request.
  std::function<std::optional<SyncReceiver>(const app::AppHandle&, const std::string& activity_id)> request_sync;
  // None without a team session for the activity.
  std::function<std::optional<TeamModeRole>(const app::AppHandle&, const std::string& activity_id)> mode_role;
};

struct DeploySettings {
  std::chrono::milliseconds team_wait{60'000};
  NpmLimits npm;
  // How often the install step looks again while the folder's dev server is installing.
  std::chrono::milliseconds install_poll{200};
};

struct DeployState {
  static constexpr std::string_view kStateName = "DeployState";

  // Folders whose deploy runs now (compared component by component).
  Guarded<std::set<std::filesystem::path>> running;

  DeploySettings settings;
  TeamLink team;
  // The shell's resources folder, none when it cannot tell.
  std::function<std::optional<std::filesystem::path>()> resource_folder;
  // Replaceable for tests: the platform client and the runtimes root (both blocking).
  std::function<Result<app::PlatformClient>(const app::AppHandle&)> make_client;
  std::function<Result<std::filesystem::path>(const app::AppHandle&)> prepare_runtimes;
};

}  // namespace vornix::deploy
