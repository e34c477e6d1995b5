#include "runtimes/runtimes_module.hpp"

#include "base/pool.hpp"
#include "runtimes/prepare.hpp"

namespace vornix::runtimes {
namespace {

class RuntimesModule : public command::Module {
 public:
  std::string_view name() const override { return "runtimes"; }
  void provide_commands(command::Dispatcher& dispatcher) override {
    dispatcher.provide("runtime_prepare", [](const app::AppHandle& app, const command::CommandArgs&) {
      // Unpacking takes about a second the first time: blocking work goes to the blocking pool.
      return blocking_pool()
          .submit([settings = app.settings] { return runtime_prepare(std::nullopt, *settings); })
          .get();
    });
  }
};

}  // namespace

std::shared_ptr<command::Module> runtimes_module() { return std::make_shared<RuntimesModule>(); }

}  // namespace vornix::runtimes
