#pragma once
// The eight shared state objects, created empty at start-up and registered once, in this order.
// Each subsystem fills in its own object; they are looked up by type through the application.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/guarded.hpp"
#include "shell/state_registry.hpp"

namespace vornix::app {

// A downloaded update that waits to be installed.
struct PendingUpdate {
  std::string version;
  std::vector<unsigned char> bytes;
};

struct UpdateState {
  Guarded<std::optional<PendingUpdate>> pending;
};

struct PtyState {};
struct HomeState {};
struct AgentState {};
struct TeamRegistry {};
struct PreviewState {};

// One dev server's record; defined by the dev-server subsystem.
struct DevServer;

struct DevState {
  // Activity folder -> its dev server. At exit every server is stopped while this lock is held.
  Guarded<std::map<std::string, std::shared_ptr<DevServer>>> servers;
};

struct DeployState {};

// Registers the eight objects, empty, in their fixed order.
void register_states(shell::StateRegistry& registry);

}  // namespace vornix::app
