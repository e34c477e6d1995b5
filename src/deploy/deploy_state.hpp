#pragma once
// The deploys in progress.
#include <string_view>

namespace vornix::deploy {

struct DeployState {
  static constexpr std::string_view kStateName = "DeployState";
};

}  // namespace vornix::deploy
