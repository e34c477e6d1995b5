#pragma once
// The eight shared state objects, created empty at start-up and registered once, in this order.
// Each subsystem fills in its own object; they are looked up by type through the application.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/home_state.hpp"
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

struct ChatMessage;  // a stored chat message (the conversation store's record)

struct AgentState {
  // Conversation key -> its cached history.
  Guarded<std::map<std::string, std::shared_ptr<const std::vector<ChatMessage>>>> histories;
  // Conversation key -> the activity folder it belongs to.
  Guarded<std::map<std::string, std::filesystem::path>> conversation_dirs;
};

struct TeamRegistry {};
struct PreviewState {};

// One dev server's record; defined by the dev-server subsystem.
struct DevServer;

struct DevState {
  // Activity folder (as the command was given it) -> its dev server. At exit every server is
  // stopped while this lock is held.
  Guarded<std::map<std::filesystem::path, std::shared_ptr<DevServer>>> servers;
};

struct DeployState {};

// Registers the eight objects, empty, in their fixed order. The terminals' object is made by the
// terminal subsystem when it is linked in (a PtyState it can use); null gives a bare one.
void register_states(shell::StateRegistry& registry, std::shared_ptr<PtyState> pty = nullptr);

}  // namespace vornix::app
