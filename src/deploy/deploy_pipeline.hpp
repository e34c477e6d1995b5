#pragma once
// app_deploy and its pipeline: team sync, prepare, install, build and pack, upload, picture. The
// page follows the steps through the "deploy" event.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "base/result.hpp"
#include "deploy/deploy_records.hpp"

namespace vornix::deploy {

inline constexpr std::string_view kNoApp =
    "이 폴더에는 배포할 앱이 없어요 (package.json의 build 스크립트). 새로 연 빌드 활동은 시작 앱으로 준비돼요.";
inline constexpr std::string_view kAlreadyDeploying = "already deploying";
inline constexpr std::string_view kAgentBusy = "AI가 코드를 고치는 중이에요. 끝난 뒤에 배포해 주세요.";
inline constexpr std::string_view kTeamNoAnswer = "팀 저장소와 맞추지 못했어요. 잠시 후 다시 배포해 주세요.";

// {"dir":…,"message":…,"step":…}
std::string deploy_event_json(std::string_view dir, std::string_view step, std::string_view message);

// "{bytes >> 10} KB"
std::string size_text(std::size_t bytes);

Result<AppInfo> run_deploy(const app::AppHandle& app, const std::filesystem::path& dir, const std::string& project_id,
                           const std::string& activity_id, const std::optional<std::string>& thumbnail);

// The command body: the uploaded app as JSON, or the failure text.
Result<std::string> app_deploy(const app::AppHandle& app, const std::string& dir, const std::string& project_id,
                               const std::string& activity_id, const std::optional<std::string>& thumbnail);

}  // namespace vornix::deploy
