#pragma once
// Getting the runtimes ready and describing them to the page (and, through it, to the model).
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "base/settings.hpp"
#include "runtimes/manifest.hpp"

namespace vornix::runtimes {

struct RuntimeInfo {
  Manifest manifest;
  std::string os;         // "linux"
  std::string shell;      // "busybox sh" or "sh"
  std::string root;       // the runtimes root, as display text
  std::string workspace;  // the workspace root, or the activity folder that was prepared
  std::string data_dir;
  double unpack_seconds = 0;
};

// JSON object with the members in declaration order; a non-finite unpack_seconds is null.
std::string runtime_info_json(const RuntimeInfo& info);

// "busybox sh" when <root>/busybox/busybox is a regular file, else "sh".
std::string pick_shell(const std::filesystem::path& runtimes_root);

// Unpack (when needed), then the activity's Python environment. Blocking.
Result<RuntimeInfo> prepare_runtimes(const std::optional<std::filesystem::path>& resource_hint,
                                     const std::filesystem::path& activity_dir, const Settings& settings);

// The page command: unpack (when needed) and describe the runtimes with the workspace root;
// touches no activity. Blocking: the dispatcher runs it on the blocking pool. Gives JSON text.
Result<std::string> runtime_prepare(const std::optional<std::filesystem::path>& resource_hint,
                                    const Settings& settings);

}  // namespace vornix::runtimes
