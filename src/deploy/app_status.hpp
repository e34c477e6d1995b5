#pragma once
// app_status: what the platform holds for an activity's app, and whether the folder has one.
#include <string>

#include "app/app_handle.hpp"
#include "app/platform_client.hpp"
#include "base/result.hpp"

namespace vornix::deploy {

// A new platform client, built on the blocking pool (it waits for the home view's cookies).
Result<app::PlatformClient> platform_client(const app::AppHandle& app);

// The DeployStatus as compact JSON, or the failure text.
Result<std::string> app_status(const app::AppHandle& app, const std::string& dir, const std::string& project_id,
                               const std::string& activity_id);

}  // namespace vornix::deploy
