#pragma once
// The team sessions of the open activities.
#include <string_view>

namespace vornix::team {

struct TeamRegistry {
  static constexpr std::string_view kStateName = "TeamRegistry";
};

}  // namespace vornix::team
