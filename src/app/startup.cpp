#include "app/startup.hpp"

#include <algorithm>

namespace vornix::app {

bool take_automation_switch(std::vector<std::string>& args) {
  // The program path stays whatever it is named.
  auto first = args.empty() ? args.end() : args.begin() + 1;
  auto kept = std::remove(first, args.end(), std::string("--automation"));
  const bool found = kept != args.end();
  args.erase(kept, args.end());
  return found;
}

bool wants_self_test(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--self-test") return true;
  return false;
}

void on_second_instance(shell::Application& app, const shell::Handover& handover) {
  app.deep_links().hand_over(handover.args);
  app.shell().present_main_window();
}

}  // namespace vornix::app
