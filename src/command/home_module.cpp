/*
 * Connects the page's commands to the app's home functions and gives them one shared HomeState.
 * The command lambdas capture nothing: each call gets its app handle and arguments passed in and
 * fetches the state through args.state, so register_states has to run before a command that reads
 * it. A failed Result carries its error text back as the answer.
 */
#include "command/home_module.hpp"

#include "app/home_commands.hpp"
#include "app/home_view.hpp"
#include "app/open_link.hpp"
#include "base/utf8.hpp"

namespace vornix::command {
namespace {

using app::AppHandle;
constexpr const char* kNull = "null";

// Gives a command without a value the JSON text null as its answer, since a body must return JSON
// text even when there is nothing to say.
Result<std::string> null_or(Result<void> done) {
  if (!done) return fail(done.error());
  return kNull;
}

class HomeModule : public Module {
 public:
  std::string_view name() const override { return "home"; }

  void register_states(shell::StateRegistry& registry) override { registry.manage(std::make_shared<app::HomeState>()); }

  void provide_commands(Dispatcher& d) override {
    d.provide("set_view", [](const AppHandle& app, const CommandArgs& args) {
      return null_or(app::set_view(app, args.text("view")));
    });
    d.provide("go_home", [](const AppHandle& app, const CommandArgs&) { return null_or(app::go_home(app)); });
    d.provide("current_project", [](const AppHandle&, const CommandArgs& args) -> Result<std::string> {
      return app::current_project(args.state<app::HomeState>());
    });
    d.provide("link_rejection", [](const AppHandle& app, const CommandArgs& args) -> Result<std::string> {
      // The page asks this at its start, listening by then: a platform found unreachable before is said again.
      app::repeat_unreachable_server(app);
      return app::link_rejection(args.state<app::HomeState>());
    });
    d.provide("open_link", [](const AppHandle& app, const CommandArgs& args) -> Result<std::string> {
      auto opened = app::check_open_link_url(app, args.text("url"));
      if (!opened) return fail(opened.error());
      return kNull;
    });
    d.provide("log_ui_event", [](const AppHandle& app, const CommandArgs& args) -> Result<std::string> {
      // The message comes from the page, so it is cut to its first 300 characters to bound one log
      // entry.
      app.write_log("ui " + std::string(utf8::first_chars(args.text("message"), 300)));
      return kNull;
    });
  }

  std::vector<std::string_view> events() const override {
    return {"home-server", "project-opened", "link-rejected", "download"};
  }
};

}  // namespace

std::shared_ptr<Module> home_module() { return std::make_shared<HomeModule>(); }

}  // namespace vornix::command
