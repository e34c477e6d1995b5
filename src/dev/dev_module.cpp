#include "dev/dev_module.hpp"

#include "dev/dev_state.hpp"

namespace vornix::dev {
namespace {

class DevModule : public command::Module {
 public:
  std::string_view name() const override { return "dev"; }
  void register_states(shell::StateRegistry& registry) override {
    registry.manage(std::make_shared<PreviewState>());
    registry.manage(std::make_shared<DevState>());
  }
  std::vector<std::string_view> events() const override { return {"dev-state"}; }
};

}  // namespace

std::shared_ptr<command::Module> dev_module() { return std::make_shared<DevModule>(); }

}  // namespace vornix::dev
