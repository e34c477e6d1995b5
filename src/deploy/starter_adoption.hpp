#pragma once
// Whether a folder holds an app (a package.json with a build script), and adopting the starter
// app in a folder that predates it.
#include <filesystem>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "base/result.hpp"

namespace vornix::deploy {

inline constexpr std::string_view kAlreadyApp = "이미 앱이 있는 폴더예요";
inline constexpr std::string_view kNotLeader = "팀 리더의 Vornix에서 바꿀 수 있어요 (팀원 폴더는 리더 폴더를 따라가요).";

// True exactly when package.json is UTF-8 JSON whose "scripts"."build" is a string.
bool has_build_script(const std::filesystem::path& dir);

// The command body: the old-files folder's name as a JSON string, or the failure text.
Result<std::string> app_adopt_starter(const app::AppHandle& app, const std::string& dir,
                                      const std::string& activity_id, const std::string& title);

}  // namespace vornix::deploy
