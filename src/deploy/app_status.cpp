/*
 * Answers the page's question about an activity's app by joining the platform's reply with a look
 * at the local folder. The folder is checked against the workspace root before any client is built
 * or request sent. platform_client also serves the deploy pipeline, which needs the same client.
 */
#include "deploy/app_status.hpp"

#include "base/pool.hpp"
#include "deploy/app_requests.hpp"
#include "deploy/deploy_records.hpp"
#include "deploy/deploy_state.hpp"
#include "deploy/starter_adoption.hpp"
#include "platform/folders.hpp"

namespace vornix::deploy {

Result<app::PlatformClient> platform_client(const app::AppHandle& app) {
  auto state = app.state<DeployState>();
  // A make_client set in DeployState replaces the usual builder; without the state or the hook,
  // build_platform_client is used.
  auto make = state && state->make_client ? state->make_client
                                          : std::function<Result<app::PlatformClient>(const app::AppHandle&)>(
                                                app::build_platform_client);
  try {
    // The lambda captures by reference, which holds because get() waits here until the job is
    // done.
    return blocking_pool().submit([&] { return make(app); }).get();
  } catch (const std::exception& e) {
    return fail(std::string("platform client job failed: ") + e.what());
  }
}

Result<std::string> app_status(const app::AppHandle& app, const std::string& dir, const std::string& project_id,
                               const std::string& activity_id) {
  auto folder = platform::checked_activity_dir(dir, platform::workspace_root(*app.settings));
  if (!folder) return fail(folder.error());
  auto client = platform_client(app);
  if (!client) return fail(client.error());
  auto url = net::parse_url("/api/desktop/apps/", &client->origin);
  if (!url) return fail(url.error());
  net::HttpRequest request;
  request.url = url->href() + "?" +
                net::serialize_form_urlencoded({{"projectId", project_id}, {"activityId", activity_id}});
  auto body = send_app_request(std::move(request), *client);
  if (!body) return fail(body.error());
  auto status = read_deploy_status(*body);
  if (!status) return fail(status.error());
  if (status->app) status->app = resolve_app_links(client->origin, std::move(*status->app));
  // Comes from the folder and not from the reply: true when there is a build script to deploy.
  status->is_app = has_build_script(*folder);
  return deploy_status_json(*status);
}

}  // namespace vornix::deploy
