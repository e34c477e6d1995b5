/*
 * Runs one deploy from the folder check to the uploaded app. app_deploy validates the folder,
 * claims it in the state's running set and calls run_deploy, which goes through the steps in order
 * and stops at the first failure. The order matters: prepare yields the base the build needs and
 * the id both uploads need, and the build yields the archive. Runtime, install and build jobs go
 * to the blocking pool while the calling thread waits for each.
 */
#include "deploy/deploy_pipeline.hpp"

#include <chrono>
#include <thread>

#include "agent/conversation/run_guards.hpp"
#include "base/json_quote.hpp"
#include "base/pool.hpp"
#include "deploy/app_requests.hpp"
#include "deploy/app_status.hpp"
#include "deploy/deploy_state.hpp"
#include "deploy/npm_runner.hpp"
#include "deploy/starter_adoption.hpp"
#include "dev/dev_record.hpp"
#include "dev/dev_registry.hpp"
#include "dev/dev_state.hpp"
#include "dev/dev_worker.hpp"
#include "platform/folders.hpp"
#include "runtimes/archive.hpp"

namespace vornix::deploy {
namespace {

// Runs a blocking job on the blocking pool and waits for it; a job that throws fails the step.
template <class F>
auto blocking(std::string_view step, F&& f) -> decltype(f()) {
  // get() rethrows what the job threw, so a throwing build reads "build job failed: ...". Waiting
  // here also keeps the locals that the jobs capture by reference alive.
  try {
    return blocking_pool().submit(std::forward<F>(f)).get();
  } catch (const std::exception& e) {
    return fail(std::string(step) + " job failed: " + e.what());
  } catch (...) {
    return fail(std::string(step) + " job failed: unknown error");
  }
}

// A prepare_runtimes hook replaces the unpacking altogether; otherwise the resource folder, if one
// is given, serves as a hint for finding the bundle.
Result<std::filesystem::path> runtimes_root(const app::AppHandle& app, DeployState* state) {
  if (state && state->prepare_runtimes) return state->prepare_runtimes(app);
  std::optional<std::filesystem::path> hint;
  if (state && state->resource_folder) hint = state->resource_folder();
  auto unpacked = runtimes::unpack_bundled_runtimes(hint, *app.settings);
  if (!unpacked) return fail(unpacked.error());
  return unpacked->root;
}

bool dev_server_installing(const app::AppHandle& app, const std::string& dir) {
  auto dev = app.state<dev::DevState>();
  if (!dev) return false;
  auto server = dev::find_dev_server(*dev, dir);
  return server && dev::dev_status_snapshot(*server).status == dev::DevStatus::installing;
}

}  // namespace

std::string deploy_event_json(std::string_view dir, std::string_view step, std::string_view message) {
  std::string out = "{\"dir\":";
  append_json_string(out, dir);
  out += ",\"message\":";
  append_json_string(out, message);
  out += ",\"step\":";
  append_json_string(out, step);
  out += '}';
  return out;
}

// The shift divides by 1024 and rounds down: 1536 bytes read "1 KB" and 1023 read "0 KB".
std::string size_text(std::size_t bytes) { return std::to_string(bytes >> 10) + " KB"; }

Result<AppInfo> run_deploy(const app::AppHandle& app, const std::filesystem::path& dir, const std::string& project_id,
                           const std::string& activity_id, const std::optional<std::string>& thumbnail) {
  if (agent::agent_run_busy(app, activity_id)) return fail(std::string(kAgentBusy));

  auto state = app.state<DeployState>();
  const DeploySettings settings = state ? state->settings : DeploySettings{};
  const std::string folder = dir.string();
  // Progress is a courtesy to the page: a failure to emit the event must not end the deploy, so it
  // is swallowed.
  auto progress = [&app, folder](std::string_view step, std::string_view message) {
    try {
      app.emit("deploy", deploy_event_json(folder, step, message));
    } catch (...) {
    }
  };

  // Stays empty when there is no team hook or it gives no receiver; the version is then uploaded
  // without a commit.
  std::optional<std::string> commit;
  if (state && state->team.request_sync) {
    if (auto receiver = state->team.request_sync(app, activity_id)) {
      progress("sync", "");
      // Two failures are told apart: no answer within team_wait gives kTeamNoAnswer, while an
      // answer that is itself an error passes on its own text.
      auto answer = (*receiver)(settings.team_wait);
      if (!answer) return fail(std::string(kTeamNoAnswer));
      if (!*answer) return fail(answer->error());
      commit = **answer;
    }
  }

  auto client = platform_client(app);
  if (!client) return fail(client.error());

  auto root = blocking("runtimes", [&] { return runtimes_root(app, state.get()); });
  if (!root) return fail(root.error());

  auto prepared = prepare_app(*client, project_id, activity_id);
  if (!prepared) return fail(prepared.error());

  std::optional<Picture> picture;
  // A thumbnail that doesn't decode leaves the picture empty, and the deploy goes on without it.
  if (thumbnail) picture = decode_thumbnail(*thumbnail);

  if (!has_build_script(dir)) return fail(std::string(kNoApp));

  if (dev::npm_install_needed(dir)) {
    // The folder's dev server may be installing right now: two installs in one folder break it.
    const auto until = std::chrono::steady_clock::now() + settings.npm.install;
    // Polls until the other install ends or the time allowed for an install has passed, whichever
    // comes first.
    while (dev_server_installing(app, folder) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(settings.install_poll);
    // Asked again because the dev server's install may have done the work meanwhile.
    if (dev::npm_install_needed(dir)) {
      progress("install", "npm install");
      auto installed = blocking("install", [&] { return npm_install_job(dir, *root, settings.npm, *app.settings); });
      if (!installed) return fail(installed.error());
    }
  }

  progress("build", kBuildCommand);
  auto archive =
      blocking("build", [&] { return npm_build_job(dir, *root, prepared->base, settings.npm, *app.settings); });
  if (!archive) return fail(archive.error());

  // The size is read before the archive is moved into the upload.
  progress("upload", size_text(archive->size()));
  auto uploaded = upload_app_version(*client, prepared->id, commit, std::move(*archive));
  if (!uploaded) return fail(uploaded.error());

  // The version is already up by now, so a failed picture is ignored and doesn't turn the deploy
  // into a failure.
  if (picture) (void)upload_app_picture(*client, prepared->id, *picture);
  return uploaded;
}

Result<std::string> app_deploy(const app::AppHandle& app, const std::string& dir, const std::string& project_id,
                               const std::string& activity_id, const std::optional<std::string>& thumbnail) {
  auto folder = platform::checked_activity_dir(dir, platform::workspace_root(*app.settings));
  if (!folder) return fail(folder.error());
  if (!has_build_script(*folder)) return fail(std::string(kNoApp));
  auto state = app.state<DeployState>();
  if (!state) return fail("deploy is not available");
  const std::filesystem::path key = dev::dev_key(folder->string());
  // Test and claim happen in a single write: insert reports false for a key already there, so a
  // second deploy of the same folder is refused, not queued.
  auto added = state->running.write([&](auto& set) { return set.insert(key).second; });
  if (!added || !*added) return fail(std::string(kAlreadyDeploying));
  Result<AppInfo> result;
  try {
    result = run_deploy(app, *folder, project_id, activity_id, thumbnail);
  } catch (const std::exception& e) {
    // Turned into a plain failure so that the key is still erased below; left in the set, it would
    // have later deploys of this folder refused.
    result = fail(std::string("deploy failed: ") + e.what());
  }
  (void)state->running.write([&](auto& set) { set.erase(key); });
  if (!result) return fail(result.error());
  return app_info_json(*result);
}

}  // namespace vornix::deploy
