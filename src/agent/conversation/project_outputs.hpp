#pragma once
// project_outputs: the page's import panel asks the platform for the saved work of the project's
// other activities, as the signed-in user of the home view.
#include <chrono>
#include <optional>
#include <string>

#include "app/app_handle.hpp"
#include "base/result.hpp"

namespace vornix::agent {

inline constexpr const char* kOutputsPath = "/api/desktop/build/outputs";
inline constexpr std::chrono::milliseconds kOutputsTimeLimit{20'000};

// The platform's JSON reply as text ("null" for a 2xx body that is not JSON), or the error text
// the page shows. Redirects are followed within the platform's origin only.
Result<std::string> project_outputs(const app::AppHandle& app, const std::string& activity_id,
                                    const std::optional<std::string>& output_activity_id,
                                    std::chrono::milliseconds time_limit = kOutputsTimeLimit);

}  // namespace vornix::agent
