#pragma once
// The bodies that belong to the command layer itself: the home view commands, open_link,
// log_ui_event, and the short agent and dev bodies over the shared state.
#include <map>
#include <string>

#include "command/dispatcher.hpp"

namespace vornix::command {

std::map<std::string, CommandBody, std::less<>> builtin_bodies(CommandServices services);

}  // namespace vornix::command
