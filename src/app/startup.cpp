#include "app/startup.hpp"

#include <algorithm>

#include "app/app_setup.hpp"
#include "base/build_version.hpp"

namespace vornix::app {

bool take_automation_switch(std::vector<std::string>& args) {
  // The program path stays whatever it is named.
  auto first = args.empty() ? args.end() : args.begin() + 1;
  auto kept = std::remove(first, args.end(), std::string("--automation"));
  const bool found = kept != args.end();
  args.erase(kept, args.end());
  return found;
}

std::optional<std::string> command_line_answer(const std::vector<std::string>& args) {
  if (args.size() != 2) return std::nullopt;
  if (args[1] == "--version") return std::string(kProductName) + " " + build::version() + "\n";
  if (args[1] != "--help" && args[1] != "-h") return std::nullopt;
  return std::string("usage: vornix [vornix://open?...]\n"
                     "       vornix --self-test [--workspace FOLDER]\n"
                     "       vornix --help | --version\n"
                     "Opens the Vornix window (a running one gets the link instead).\n"
                     "  vornix://open?...  open that class project or activity\n"
                     "  --self-test        check this installation without a window; the exit code says how it went\n"
                     "  --help, --version  print this text or the version and end\n");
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
