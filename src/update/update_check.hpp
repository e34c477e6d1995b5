#pragma once
// Checking for an update and downloading it: a check started by the page (manual) or by the
// schedule. Each step is reported through emit_update_state with the check's flag.
#include <string>

#include "app/app_handle.hpp"
#include "base/result.hpp"

namespace vornix::update {

inline constexpr const char* kNoEndpointText = "개발 빌드는 업데이트를 확인하지 않아요";

// With an update pending: reports "ready" for it and contacts nobody. Otherwise the manifest,
// then "uptodate", or "downloading", the download and verification, the store and "ready". An
// error is returned, not reported: the caller reports "failed".
Result<void> check_and_download_update(const app::AppHandle& app, const std::string& endpoint, bool manual);

// The command: "checking", the check, "failed" on error; answers null or the error.
Result<std::string> update_check(const app::AppHandle& app);

}  // namespace vornix::update
