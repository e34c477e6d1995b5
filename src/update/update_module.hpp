#pragma once
// The updater's module: UpdateState, the commands update_check and update_install, the schedule
// started once the window is up, and the install of a pending update when the window closes.
#include <functional>
#include <memory>

#include "base/clock.hpp"
#include "base/result.hpp"
#include "command/module.hpp"
#include "update/update_state.hpp"

namespace vornix::update {

inline constexpr const char* kNothingPendingText = "준비된 업데이트가 없어요";

// What the module does outside itself; each empty member takes the real one.
struct UpdateServices {
  // Installs a taken update (the updater's install into the running program's folder).
  std::function<Result<void>(const PendingUpdate&)> install;
  // Restarts the program after an install on request; does not return.
  std::function<void(const app::AppHandle&)> restart;
  // What the run does at its end (children ended, servers stopped), done before the real restart's
  // exec; the program's wiring hands in every module's on_exit.
  std::function<void(const app::AppHandle&)> exit_cleanup;
  // The schedule's clock.
  std::shared_ptr<Clock> clock;
};

std::shared_ptr<command::Module> update_module(UpdateServices services = {});

// The command body of update_install.
Result<std::string> update_install(const app::AppHandle& app, const UpdateServices& services);
// The install at the end of the run: with an update pending, installs it and logs the outcome.
void install_at_quit(const app::AppHandle& app, const UpdateServices& services);
// Starts the schedule when there is an endpoint; false when there is none.
bool start_update_schedule(const app::AppHandle& app, const UpdateServices& services);

}  // namespace vornix::update
