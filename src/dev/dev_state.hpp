#pragma once
// The dev servers of the open activities, and the preview servers.
#include <filesystem>
#include <map>
#include <memory>
#include <string_view>

#include "base/guarded.hpp"

namespace vornix::dev {

// One dev server's record.
struct DevServer;

struct DevState {
  static constexpr std::string_view kStateName = "DevState";
  // Activity folder -> its dev server. At exit every server is stopped while this lock is held.
  Guarded<std::map<std::filesystem::path, std::shared_ptr<DevServer>>> servers;
};

struct PreviewState {
  static constexpr std::string_view kStateName = "PreviewState";
};

}  // namespace vornix::dev
