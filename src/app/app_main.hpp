#pragma once
// The program's start-up: the command-line self-test, or the desktop application (single
// instance, deep links, state objects, the shell and its event loop) until the run ends.
#include <string>
#include <vector>

#include "app/app_hooks.hpp"
#include "shell/application.hpp"
#include "shell/single_instance.hpp"

namespace vornix::app {

// Does not return for the desktop application (the process ends with the event loop).
int app_main(int argc, char** argv, AppHooks hooks = default_app_hooks());
int app_main(std::vector<std::string> args, AppHooks hooks);

// In the running instance, for a later start's arguments (main thread).
void on_second_instance(shell::Application& app, const shell::Handover& handover);
// The run-event handler (main thread).
void on_run_event(shell::Application& app, const AppHooks& hooks, shell::RunEvent event);

// Takes the test driver's switch "--automation" out of the arguments (so that a start-up link
// beside it is still the only argument); true when it was there.
bool take_automation_switch(std::vector<std::string>& args);

// True when an argument is exactly "--self-test".
bool wants_self_test(const std::vector<std::string>& args);

}  // namespace vornix::app
