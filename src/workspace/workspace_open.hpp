#pragma once
// Opening the current activity: its folder under the workspace root, the runtimes, the starter.
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/pool.hpp"
#include "base/result.hpp"

namespace vornix::workspace {

// What the opening needs of the current project: copies taken under the home state's lock.
struct CurrentActivity {
  std::string project_id;
  std::string project_name;
  std::string activity_id;
  std::string activity_name;
};

struct WorkspaceInfo {
  std::string key;  // the activity id
  std::string project_id;
  std::string dir;
  std::string project_name;
  std::string activity_name;
  std::string runtime_json;  // the runtime description, a JSON object
};

// JSON object: key, projectId, dir, projectName, activityName, runtime.
std::string to_json_text(const WorkspaceInfo& info);

// What the opening reaches outside this folder; filled at start-up (tests hand in fakes).
struct OpenServices {
  std::function<std::filesystem::path()> workspace_root;
  // Unpacks the runtimes and makes the activity's Python environment; the runtime description
  // as a JSON object text, or the error text.
  std::function<Result<std::string>(const std::optional<std::filesystem::path>& resource_hint,
                                    const std::filesystem::path& activity_dir)>
      prepare_runtimes;
  std::function<void(std::string_view)> log;  // one event-log line
};

// A passage of an earlier starter version and its current text.
struct StarterPatch {
  std::string_view path;
  std::string_view find;
  std::string_view replace;
};

// The passages our starter changed between versions.
std::span<const StarterPatch> starter_patches();

inline constexpr std::string_view kNoOpenActivity = "열린 활동이 없어요";

// The blocking part of the opening.
Result<WorkspaceInfo> workspace_open_job(const CurrentActivity& target,
                                         const std::optional<std::filesystem::path>& resource_folder,
                                         const OpenServices& services);

// Brings the starter's helper files of an older starter folder up to date and applies the
// patches. Logs what it wrote (or its failure) and answers the paths written.
Result<std::vector<std::string>> refresh_starter_helpers(const std::filesystem::path& dir,
                                                         const std::function<void(std::string_view)>& log,
                                                         std::span<const StarterPatch> patches = starter_patches());

// The command: reads the current activity, runs the job on the blocking pool and answers the
// record as JSON text.
Result<std::string> workspace_open(const std::function<std::optional<CurrentActivity>()>& read_current,
                                   const std::function<std::optional<std::filesystem::path>()>& resource_folder,
                                   const OpenServices& services, ThreadPool& blocking = blocking_pool());

}  // namespace vornix::workspace
