/*
 * Joins the module list to the application's hooks. The defaults of the app layer come first, then
 * the self-test, state registration, command dispatch, start and run-event hooks are set over
 * them. The closures share one constant module list, which therefore lives as long as any of them
 * does. Each hook walks that list from front to back, exit included.
 */
#include "wiring/program_hooks.hpp"

#include <mutex>

#include "selftest/selftest_driver.hpp"
#include "wiring/modules.hpp"

namespace vornix::wiring {

app::AppHooks program_hooks(std::shared_ptr<const Settings> settings, shell::Opener opener) {
  return program_hooks(std::move(settings), std::move(opener), program_modules());
}

app::AppHooks program_hooks(std::shared_ptr<const Settings> settings, shell::Opener opener, command::ModuleList list) {
  // The settings are copied here, not moved, because the self-test hook below still needs them.
  app::AppHooks hooks = app::default_app_hooks(settings, std::move(opener));
  // A null settings pointer is replaced by unset_settings(), so the dereference inside has an
  // object to work on.
  hooks.run_self_test = [settings = settings ? settings : unset_settings()](const std::vector<std::string>& args) {
    return selftest::run_self_test(args, *settings);
  };
  auto modules = std::make_shared<const command::ModuleList>(std::move(list));
  hooks.register_states = [modules](shell::StateRegistry& registry) {
    for (const auto& m : *modules) m->register_states(registry);
  };

  // The table is made on the first call, when the application handle exists.
  struct Table {
    std::once_flag once;
    shell::CommandHandler handler;
  };
  auto table = std::make_shared<Table>();
  // handle_of is a copy of hooks.app_handle taken now; replacing that hook later does not change
  // the one used here.
  hooks.dispatch_command = [table, modules, handle_of = hooks.app_handle](shell::Application& app,
                                                                          const std::string& name,
                                                                          const std::string& args, shell::Reply reply) {
    // Concurrent first calls wait until one of them has built the table, so the handler is never
    // read half made. If building throws, the flag stays unset and the next call tries again.
    std::call_once(table->once, [&] {
      auto dispatcher = std::make_shared<command::Dispatcher>(handle_of(app));
      // Every module adds its commands before the dispatcher is handed over, so even the first
      // command finds the full table.
      for (const auto& m : *modules) m->provide_commands(*dispatcher);
      table->handler = command::make_command_handler(std::move(dispatcher));
    });
    table->handler(name, args, std::move(reply));
  };

  hooks.on_started = [modules, handle_of = hooks.app_handle](shell::Application& app) {
    auto handle = handle_of(app);
    for (const auto& m : *modules) m->on_started(handle);
  };
  hooks.on_run_event = [modules, handle_of = hooks.app_handle](shell::Application& app, shell::RunEvent event) {
    // Other run events return before a handle is made. The two exit events are separate steps:
    // ExitRequested leads to on_exit_requested, Exit to on_exit.
    if (event != shell::RunEvent::ExitRequested && event != shell::RunEvent::Exit) return;
    auto handle = handle_of(app);
    for (const auto& m : *modules) {
      if (event == shell::RunEvent::ExitRequested) m->on_exit_requested(handle);
      else m->on_exit(handle);
    }
  };
  return hooks;
}

}  // namespace vornix::wiring
