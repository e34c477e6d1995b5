/*
 * Binds the dev and preview command names to the functions that do the work. One PreviewState and
 * one DevState are put in the state registry, and the handlers take them from their arguments at
 * each call, so commands share one table of servers instead of holding state themselves. At exit
 * the same DevState is used to stop the servers.
 */
#include "dev/dev_module.hpp"

#include "base/pool.hpp"
#include "dev/dev_record.hpp"
#include "dev/dev_registry.hpp"
#include "dev/dev_state.hpp"
#include "dev/preview_target.hpp"
#include "net/port_probe.hpp"

namespace vornix::dev {
namespace {

class DevModule : public command::Module {
 public:
  std::string_view name() const override { return "dev"; }
  void register_states(shell::StateRegistry& registry) override {
    registry.manage(std::make_shared<PreviewState>());
    registry.manage(std::make_shared<DevState>());
  }
  void provide_commands(command::Dispatcher& dispatcher) override {
    dispatcher.provide("dev_ensure", [](const app::AppHandle& app, const command::CommandArgs& args) {
      return dev_ensure(app, args.state<DevState>(), args.text("dir"));
    });
    dispatcher.provide("dev_restart", [](const app::AppHandle& app, const command::CommandArgs& args) {
      return dev_restart(app, args.state<DevState>(), args.text("dir"));
    });
    dispatcher.provide("dev_deps", [](const app::AppHandle& app, const command::CommandArgs& args) {
      return dev_deps(app, args.state<DevState>(), args.text("dir"));
    });
    dispatcher.provide("preview_target", [](const app::AppHandle& app, const command::CommandArgs& args) {
      return preview_target(app, args.state<PreviewState>(), args.state<DevState>("dev"), args.text("dir"));
    });
    dispatcher.provide(
        "preview_probe", [](const app::AppHandle&, const command::CommandArgs& args) -> Result<std::string> {
          bool open = false;
          try {
            // The port check may block, so it runs on the pool while this thread waits in get().
            // get() rethrows what the task threw; the catch then leaves `open` false, so a failed
            // check reads as a closed port and not as a command error.
            open = blocking_pool().submit([url = args.text("url")] { return net::port_open(url); }).get();
          } catch (...) {}
          return std::string(open ? "true" : "false");
        });
  }
  std::vector<std::string_view> events() const override { return {"dev-state"}; }
  void on_exit(const app::AppHandle& app) override {
    // Without a registered DevState there is no server to stop, hence the test.
    if (auto state = app.state<DevState>()) stop_all_dev_servers(*state);
  }
};

}  // namespace

std::shared_ptr<command::Module> dev_module() { return std::make_shared<DevModule>(); }

}  // namespace vornix::dev
