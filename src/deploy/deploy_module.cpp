/*
 * Plugs the deploy into the command table and owns the hooks it was made with. The hooks are
 * copied into a fresh DeployState at registration, and from there the pipeline reads them, so the
 * command lambdas need no link to the module. Each lambda only unpacks the page's arguments and
 * passes them on.
 */
#include "deploy/deploy_module.hpp"

#include "deploy/app_status.hpp"
#include "deploy/deploy_pipeline.hpp"
#include "deploy/deploy_state.hpp"
#include "deploy/starter_adoption.hpp"

namespace vornix::deploy {
namespace {

class DeployModule : public command::Module {
 public:
  explicit DeployModule(DeployHooks hooks) : hooks_(std::move(hooks)) {}

  std::string_view name() const override { return "deploy"; }
  void register_states(shell::StateRegistry& registry) override {
    auto state = std::make_shared<DeployState>();
    // Filled in before manage takes the state over, so whoever looks the state up finds the hooks
    // in place.
    state->resource_folder = hooks_.resource_folder;
    state->team = hooks_.team;
    registry.manage(std::move(state));
  }
  void provide_commands(command::Dispatcher& dispatcher) override {
    dispatcher.provide("app_deploy", [](const app::AppHandle& app, const command::CommandArgs& args) {
      // The thumbnail is optional: a page that sends none still gets a deploy, just without a
      // picture.
      return app_deploy(app, args.text("dir"), args.text("projectId"), args.text("activityId"),
                        args.optional_text("thumbnail"));
    });
    dispatcher.provide("app_status", [](const app::AppHandle& app, const command::CommandArgs& args) {
      return app_status(app, args.text("dir"), args.text("projectId"), args.text("activityId"));
    });
    dispatcher.provide("app_adopt_starter", [](const app::AppHandle& app, const command::CommandArgs& args) {
      return app_adopt_starter(app, args.text("dir"), args.text("activityId"), args.text("title"));
    });
  }
  std::vector<std::string_view> events() const override { return {"deploy"}; }

 private:
  DeployHooks hooks_;
};

}  // namespace

std::shared_ptr<command::Module> deploy_module(DeployHooks hooks) {
  return std::make_shared<DeployModule>(std::move(hooks));
}

}  // namespace vornix::deploy
