#pragma once
// The time texts of the team's sync state: UTC with milliseconds, "2026-03-05T07:08:09.045Z".
#include <string>

#include "base/clock.hpp"

namespace vornix {

std::string now_utc_text(const Clock& clock);

}  // namespace vornix
