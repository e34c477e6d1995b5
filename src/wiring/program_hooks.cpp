#include "wiring/program_hooks.hpp"

#include <mutex>

#include "base/pool.hpp"
#include "runtimes/prepare.hpp"

namespace vornix::wiring {

void provide_commands(command::Dispatcher& dispatcher) {
  dispatcher.provide("runtime_prepare", [](const app::AppHandle&, const command::CommandArgs&) {
    // Unpacking takes about a second the first time: blocking work goes to the blocking pool.
    return blocking_pool().submit([] { return runtimes::runtime_prepare(std::nullopt); }).get();
  });
}

app::AppHooks program_hooks(shell::Opener opener) {
  app::AppHooks hooks = app::default_app_hooks(std::move(opener));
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
