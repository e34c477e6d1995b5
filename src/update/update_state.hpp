#pragma once
// A downloaded update that waits to be installed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/guarded.hpp"

namespace vornix::update {

struct PendingUpdate {
  std::string version;
  std::vector<unsigned char> bytes;
};

struct UpdateState {
  static constexpr std::string_view kStateName = "UpdateState";
  Guarded<std::optional<PendingUpdate>> pending;
};

}  // namespace vornix::update
