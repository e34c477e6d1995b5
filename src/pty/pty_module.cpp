/*
 * Connects the terminal commands to the application as a module: it registers the shared PtyState,
 * provides the page's commands and names the events the reader sends. Each command handler unpacks
 * its arguments, calls the matching function and turns the result into a string. What a shell
 * start needs comes from a factory that is called with the application handle on every pty_spawn,
 * so the services are built from the settings that handle carries at that moment.
 */
#include "pty/pty_module.hpp"

#include <string>

#include "platform/folders.hpp"
#include "runtimes/child_env.hpp"
#include "runtimes/prepare.hpp"

namespace vornix::pty {

namespace fs = std::filesystem;

namespace {

// Events of the reader go out through the application's shell (to the main window).
class AppEvents : public shell::EventSink {
 public:
  // Keeps a handle of its own, because the reader thread goes on emitting after the command that
  // started it has returned.
  explicit AppEvents(app::AppHandle app) : app_(std::move(app)) {}
  void emit(std::string_view event, std::string payload_json) override { app_.emit(event, std::move(payload_json)); }

 private:
  app::AppHandle app_;
};

PtyState& terminals(const command::CommandArgs& args) { return args.state<PtyState>(); }

class PtyModule : public command::Module {
 public:
  explicit PtyModule(SpawnServicesFor services) : services_(std::move(services)) {}
  std::string_view name() const override { return "pty"; }
  void register_states(shell::StateRegistry& registry) override { registry.manage(std::make_shared<PtyState>()); }
  void provide_commands(command::Dispatcher& dispatcher) override { register_pty_commands(dispatcher, services_); }
  std::vector<std::string_view> events() const override { return {"pty-output", "pty-exit"}; }

 private:
  SpawnServicesFor services_;
};

}  // namespace

std::shared_ptr<command::Module> pty_module(SpawnServicesFor services) {
  return std::make_shared<PtyModule>(std::move(services));
}

// Lays the runtime variables over this program's current environment. The initialisers are
// positional, so their order must stay that of ShellEnvironment's fields. A home folder that
// cannot be found is passed on as nullopt.
ShellEnvironment runtime_shell_environment(const fs::path& runtimes_root, const fs::path& activity,
                                           const Settings& settings) {
  auto home = platform::home_dir(settings);
  return ShellEnvironment{
      platform::data_dir(settings),
      runtimes::apply_child_env(runtimes::current_environment(),
                                runtimes::runtime_env(runtimes_root, activity, true, settings)),
      home ? std::optional<std::string>(home->string()) : std::nullopt,
      system_bash(),
      runtimes::system_path(settings),
  };
}

SpawnServicesFor runtime_spawn_services(std::function<std::optional<fs::path>()> resource_folder) {
  return [resource_folder](const app::AppHandle& app) {
    // Each service captures this shared pointer or a value worked out from it, so the settings
    // stay alive as long as the services that read them.
    std::shared_ptr<const Settings> settings = app.settings;
    PtySpawnServices services;
    // The workspace root is worked out once, when the services are built, and not on each check.
    services.dir_in_workspace = [root = platform::workspace_root(*settings)](const fs::path& dir) {
      return platform::dir_in_workspace(dir, root);
    };
    services.prepare_runtimes = [resource_folder, settings](const fs::path& activity) -> Result<fs::path> {
      // Calling an empty std::function would throw, so a missing resource_folder is passed on as
      // nullopt.
      auto info = runtimes::prepare_runtimes(resource_folder ? resource_folder() : std::nullopt, activity, *settings);
      if (!info) return fail(info.error());
      return fs::path(info->root);
    };
    services.shell_environment = [settings](const fs::path& root, const fs::path& activity) {
      return runtime_shell_environment(root, activity, *settings);
    };
    return services;
  };
}

// Commands without a value of their own answer with the text "null", while pty_spawn answers with
// the id in decimal, such as "7".
void register_pty_commands(command::Dispatcher& dispatcher, SpawnServicesFor services) {
  dispatcher.provide("pty_spawn", [services](const app::AppHandle& app, const command::CommandArgs& args)
                                      -> Result<std::string> {
    // The reader threads keep the table alive through their own share of it.
    auto state = args.state_ptr<PtyState>();
    // The services are a temporary that lives until pty_spawn returns. That is long enough, as
    // pty_spawn waits for the preparation before it goes on.
    auto id = pty_spawn(state, std::make_shared<AppEvents>(app), services(app), args.u16("cols"), args.u16("rows"),
                        args.text("workspace"));
    if (!id) return fail(id.error());
    return std::to_string(*id);
  });
  dispatcher.provide("pty_write", [](const app::AppHandle&, const command::CommandArgs& args) -> Result<std::string> {
    auto written = pty_write(terminals(args), args.u32("id"), args.text("data"));
    if (!written) return fail(written.error());
    return std::string("null");
  });
  dispatcher.provide("pty_resize", [](const app::AppHandle&, const command::CommandArgs& args) -> Result<std::string> {
    auto resized = pty_resize(terminals(args), args.u32("id"), args.u16("cols"), args.u16("rows"));
    if (!resized) return fail(resized.error());
    return std::string("null");
  });
  dispatcher.provide("pty_ack", [](const app::AppHandle&, const command::CommandArgs& args) -> Result<std::string> {
    // The argument is called "chars" but is passed on as UTF-16 code units, so a surrogate pair
    // has to count as 2.
    auto told = pty_ack(terminals(args), args.u32("id"), args.u32("chars"));
    if (!told) return fail(told.error());
    return std::string("null");
  });
  dispatcher.provide("pty_kill", [](const app::AppHandle&, const command::CommandArgs& args) -> Result<std::string> {
    // Runs with the default clock and grace, so the kill follows the hang-up after 1000 ms. An id
    // that is not in the table also answers "null".
    auto killed = pty_kill(terminals(args), args.u32("id"));
    if (!killed) return fail(killed.error());
    return std::string("null");
  });
}

}  // namespace vornix::pty
