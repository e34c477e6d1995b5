#pragma once
// The deploy's way to the team sessions: the team module sits beside deploy, not below it.
#include "deploy/deploy_state.hpp"

namespace vornix::wiring {

deploy::TeamLink deploy_team_link();

}  // namespace vornix::wiring
