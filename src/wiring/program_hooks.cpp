#include "wiring/program_hooks.hpp"

#include <mutex>

#include "base/pool.hpp"
#include "pty/pty_registration.hpp"
#include "runtimes/prepare.hpp"
#include "workspace/workspace_command.hpp"

namespace vornix::wiring {

void provide_commands(command::Dispatcher& dispatcher) {
  // The shell has no resource folder of its own: the runtimes are looked up beside the program.
  auto no_resource_folder = [] { return std::optional<std::filesystem::path>(); };
  workspace::register_workspace_commands(dispatcher, no_resource_folder);
  pty::register_pty_commands(dispatcher, pty::runtime_spawn_services(no_resource_folder));
  dispatcher.provide("runtime_prepare", [](const app::AppHandle&, const command::CommandArgs&) {
    // Unpacking takes about a second the first time: blocking work goes to the blocking pool.
    return blocking_pool().submit([] { return runtimes::runtime_prepare(std::nullopt); }).get();
  });
}

app::AppHooks program_hooks(shell::Opener opener) {
  app::AppHooks hooks = app::default_app_hooks(std::move(opener));
  hooks.make_pty_state = pty::make_registered_pty_state;
  struct Table {
    std::once_flag once;
    shell::CommandHandler handler;
  };
  auto table = std::make_shared<Table>();
  hooks.dispatch_command = [table, handle_of = hooks.app_handle](shell::Application& app, const std::string& name,
                                                                 const std::string& args, shell::Reply reply) {
    std::call_once(table->once, [&] {
      auto dispatcher = std::make_shared<command::Dispatcher>(handle_of(app));
      provide_commands(*dispatcher);
      table->handler = command::make_command_handler(std::move(dispatcher));
    });
    table->handler(name, args, std::move(reply));
  };
  return hooks;
}

}  // namespace vornix::wiring
