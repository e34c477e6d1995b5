#pragma once
// Start-up decisions that the program's main (src/main.cpp) takes before and around the window:
// the command-line switches and a later start's hand-over.
#include <optional>
#include <string>
#include <vector>

#include "shell/application.hpp"
#include "shell/single_instance.hpp"

namespace vornix::app {

// In the running instance, for a later start's arguments (main thread).
void on_second_instance(shell::Application& app, const shell::Handover& handover);

// Takes the test driver's switch "--automation" out of the arguments (so that a start-up link
// beside it is still the only argument); true when it was there.
bool take_automation_switch(std::vector<std::string>& args);

// "--help" or "--version" (also "-h") as the only argument: the text to print before ending,
// without a window or a display.
std::optional<std::string> command_line_answer(const std::vector<std::string>& args);

// True when an argument is exactly "--self-test".
bool wants_self_test(const std::vector<std::string>& args);

}  // namespace vornix::app
