#pragma once
// A downloaded, verified update that waits to be installed. Kept in memory only: a pending update
// that is not installed by the end of the run is lost, and the next run downloads it again.
#include <optional>
#include <string_view>
#include <vector>

#include "base/guarded.hpp"
#include "update/update_manifest.hpp"

namespace vornix::update {

struct PendingUpdate {
  UpdateRecord update;
  std::vector<unsigned char> bytes;
};

struct UpdateState {
  static constexpr std::string_view kStateName = "UpdateState";
  // Held only to look at, store or take the record; never during network, disk or install work.
  Guarded<std::optional<PendingUpdate>> pending;
};

}  // namespace vornix::update
