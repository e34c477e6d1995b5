#pragma once
// The schedule: 20 s after start-up, then 3600 s after each check has ended, a check that is not
// manual. One thread for the whole run; it ends with the process.
#include <memory>
#include <string>

#include "app/app_handle.hpp"
#include "base/clock.hpp"

namespace vornix::update {

inline constexpr std::chrono::seconds kFirstCheckDelay{20};
inline constexpr std::chrono::seconds kCheckInterval{3600};

void spawn_update_checker(const app::AppHandle& app, std::string endpoint, std::shared_ptr<Clock> clock);

}  // namespace vornix::update
