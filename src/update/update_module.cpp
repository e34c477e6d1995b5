/*
 * Wires the updater into the program: a module hands its services to the commands, the schedule
 * and the quit hook. A pending update can be installed in two ways, by command with a restart or
 * at quit without one. Both first take it out of the shared state, so the other finds nothing
 * afterwards, and a failed install does not put it back.
 */
#include "update/update_module.hpp"

#include <exception>

#include "base/pool.hpp"
#include "update/restart.hpp"
#include "update/update_check.hpp"
#include "update/update_install.hpp"
#include "update/update_reports.hpp"
#include "update/update_schedule.hpp"
#include "update/updater.hpp"

namespace vornix::update {
namespace {

// Fills only the empty members, so applying it again to a completed set replaces nothing; the
// entry points below can therefore be called with partial services.
UpdateServices with_defaults(UpdateServices s) {
  (void)running_install_folder();  // fixed now, before any install moves the program's file
  if (!s.install)
    s.install = [](const PendingUpdate& p) -> Result<void> {
      auto folder = running_install_folder();
      if (folder.empty()) return fail("update install: the program's folder is unknown");
      return install_update_package(p.bytes, folder);
    };
  // The clean-up is copied into the closure here, so it must be set before the defaults are filled
  // in.
  if (!s.restart)
    s.restart = [cleanup = s.exit_cleanup](const app::AppHandle& app) {
      restart_program(app, running_install_folder(), cleanup);
    };
  // The empty deleter makes the pointer a borrower: the system clock is not created here and must
  // not be deleted.
  if (!s.clock) s.clock = std::shared_ptr<Clock>(&system_clock(), [](Clock*) {});
  return s;
}

class UpdateModule : public command::Module {
 public:
  explicit UpdateModule(UpdateServices services) : services_(with_defaults(std::move(services))) {}
  std::string_view name() const override { return "update"; }
  void register_states(shell::StateRegistry& registry) override { registry.manage(std::make_shared<UpdateState>()); }
  std::vector<std::string_view> events() const override { return {"update-state"}; }
  void provide_commands(command::Dispatcher& dispatcher) override {
    dispatcher.provide("update_check",
                       [](const app::AppHandle& app, const command::CommandArgs&) { return update_check(app); });
    // The closure holds its own copy of the services, so it does not depend on the module's
    // lifetime.
    dispatcher.provide("update_install",
                       [services = services_](const app::AppHandle& app, const command::CommandArgs&) {
                         return update_install(app, services);
                       });
  }
  void on_started(const app::AppHandle& app) override { start_update_schedule(app, services_); }
  void on_exit_requested(const app::AppHandle& app) override { install_at_quit(app, services_); }

 private:
  UpdateServices services_;
};

}  // namespace

Result<std::string> update_install(const app::AppHandle& app, const UpdateServices& given) {
  const UpdateServices services = with_defaults(given);
  auto taken = take_pending_update(app);
  if (!taken) return fail(kNothingPendingText);
  // Copied first because the update itself is moved into the job, while the reports below still
  // need its version.
  const std::string version = taken->update.version;
  Result<void> installed;
  try {
    // The job owns the update and frees its bytes when the install returns.
    installed = blocking_pool()
                    .submit([update = std::move(*taken), install = services.install]() mutable {
                      auto owned = std::move(update);
                      return install(owned);
                    })
                    .get();
  } catch (const std::exception& e) {
    return fail(e.what());
  } catch (...) {
    return fail("the install job ended abnormally");
  }
  if (!installed) {
    emit_update_state(app, "failed", version, installed.error(), true);
    return fail(installed.error());
  }
  // Logged before the restart, since a successful one does not come back.
  app.write_log("update installed " + version + ", restarting");
  services.restart(app);
  return fail("restart failed");  // only when a restart returns (it does not)
}

// Runs the install on the calling thread and passes the update by reference, so its version is
// still there for the log line. No event is emitted here; the outcome goes to the log.
void install_at_quit(const app::AppHandle& app, const UpdateServices& given) {
  auto taken = take_pending_update(app);
  if (!taken) return;
  const UpdateServices services = with_defaults(given);
  Result<void> installed;
  try {
    installed = services.install(*taken);
  } catch (const std::exception& e) {
    installed = fail(e.what());
  }
  if (installed) app.write_log("update installed " + taken->update.version + " at quit");
  else app.write_log("update install at quit failed: " + installed.error());
}

bool start_update_schedule(const app::AppHandle& app, const UpdateServices& given) {
  auto endpoint = update_endpoint(*app.settings);
  if (!endpoint) return false;
  spawn_update_checker(app, *endpoint, with_defaults(given).clock);
  return true;
}

std::shared_ptr<command::Module> update_module(UpdateServices services) {
  return std::make_shared<UpdateModule>(std::move(services));
}

}  // namespace vornix::update
