#pragma once
// The registry of managed dev servers: making a folder's record (with the local AI endpoint the
// first time), restarting and stopping runs, and the page's dev commands.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "base/result.hpp"
#include "dev/ai_endpoint.hpp"
#include "dev/dev_record.hpp"
#include "dev/dev_state.hpp"

namespace vornix::dev {

// The registry's key for a folder text: the path without trailing "/" (the root stays "/").
std::filesystem::path dev_key(std::string_view dir);

// The folder's record, or null.
std::shared_ptr<DevServer> find_dev_server(const DevState& state, std::string_view dir);

// Checks the folder; answers the existing record's snapshot, none when the folder's package.json
// has no text "scripts"."dev", else makes the record, starts its first run and answers its
// snapshot. Errors: the folder check's text, the runtime preparation's. Blocking (call on a task
// thread: the runtime preparation goes to the blocking pool).
Result<std::optional<DevSnapshot>> start_dev_server(const app::AppHandle& app, DevState& state, std::string_view dir);

// Begins a new run: generation + 1, the old child's tree killed, status starting, a new worker.
void restart_dev_worker(const std::shared_ptr<DevServer>& server);

// Ends the current run: generation + 1, the child's tree killed, status stopped, no dev-url.
void stop_dev_server(DevServer& server);

// Stops every registered server under the registry's lock (the end of the program).
void stop_all_dev_servers(DevState& state);

// The platform's model API for the endpoint: "/api/v1/" on the current platform origin, and the
// home view's cookies for that origin.
UpstreamProvider make_upstream_provider(const app::AppHandle& app);

// The command bodies (answers as JSON text).
Result<std::string> dev_ensure(const app::AppHandle& app, DevState& state, const std::string& dir);
Result<std::string> dev_restart(const app::AppHandle& app, DevState& state, const std::string& dir);
Result<std::string> dev_deps(const app::AppHandle& app, DevState& state, const std::string& dir);

}  // namespace vornix::dev
