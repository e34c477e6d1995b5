#include "update/update_module.hpp"

#include "update/update_state.hpp"

namespace vornix::update {
namespace {

class UpdateModule : public command::Module {
 public:
  std::string_view name() const override { return "update"; }
  void register_states(shell::StateRegistry& registry) override { registry.manage(std::make_shared<UpdateState>()); }
  std::vector<std::string_view> events() const override { return {"update-state"}; }

  // A waiting update is installed when the window closes; this build has no installer, so one
  // that waits (none can) is dropped with a log line.
  void on_exit_requested(const app::AppHandle& app) override {
    auto state = app.state<UpdateState>();
    if (!state) return;
    auto taken = state->pending.write([](std::optional<PendingUpdate>& p) {
      auto out = std::move(p);
      p.reset();
      return out;
    });
    if (taken && *taken) app.write_log("update install at quit failed: no installer in this build");
  }
};

}  // namespace

std::shared_ptr<command::Module> update_module() { return std::make_shared<UpdateModule>(); }

}  // namespace vornix::update
