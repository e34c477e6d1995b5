#pragma once
// The seam a subsystem plugs in through: its state objects, its command bodies, the events it
// emits to the page and what it does at the end of the run. Each subsystem implements one Module
// in its own folder; src/wiring lists them once, in order (the order registers the state objects).
#include <memory>
#include <string_view>
#include <vector>

#include "app/app_handle.hpp"
#include "command/dispatcher.hpp"
#include "shell/state_registry.hpp"

namespace vornix::command {

class Module {
 public:
  virtual ~Module() = default;

  virtual std::string_view name() const = 0;

  // Start-up, before the window: registers this subsystem's shared state objects, empty.
  virtual void register_states(shell::StateRegistry& registry) {}
  // Start-up: gives the dispatcher the bodies of this subsystem's commands. A command of the table
  // that no module provides answers "{name} is not available in this build".
  virtual void provide_commands(Dispatcher& dispatcher) {}
  // The names of the events this subsystem sends to the page.
  virtual std::vector<std::string_view> events() const { return {}; }

  // Main thread, once the window is set up.
  virtual void on_started(const app::AppHandle& app) {}
  // Main thread: the run was asked to end (the window is closing).
  virtual void on_exit_requested(const app::AppHandle& app) {}
  // Main thread: the run ends; whatever the subsystem started must end with it.
  virtual void on_exit(const app::AppHandle& app) {}
};

using ModuleList = std::vector<std::shared_ptr<Module>>;

}  // namespace vornix::command
