/*
 * Runs the unattended checks on a thread of their own: one first delay, then check and sleep
 * without end.
 */
#include "update/update_schedule.hpp"

#include <exception>

#include "base/pool.hpp"
#include "update/update_check.hpp"
#include "update/update_reports.hpp"

namespace vornix::update {

void spawn_update_checker(const app::AppHandle& app, std::string endpoint, std::shared_ptr<Clock> clock) {
  spawn_thread([app, endpoint = std::move(endpoint), clock = std::move(clock)] {
    clock->sleep_for(kFirstCheckDelay);
    for (;;) {
      // A failed check, returned or thrown, is reported and the loop goes on to the next interval;
      // an exception must not leave the thread's function.
      try {
        if (auto done = check_and_download_update(app, endpoint, false); !done)
          emit_update_state(app, "failed", std::nullopt, done.error(), false);
      } catch (const std::exception& e) {
        emit_update_state(app, "failed", std::nullopt, e.what(), false);
      } catch (...) {
        emit_update_state(app, "failed", std::nullopt, "unknown error", false);
      }
      clock->sleep_for(kCheckInterval);
    }
  });
}

}  // namespace vornix::update
