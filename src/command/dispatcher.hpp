#pragma once
// dispatch_command: matches a page call against the command table, decodes its arguments, runs
// it at once or on the task pool, and answers exactly once.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "command/command_args.hpp"
#include "shell/bridge.hpp"

namespace vornix::command {

// A command body: the answer as a JSON text, or the error text the page's promise rejects with.
using CommandBody = std::function<Result<std::string>(const app::AppHandle&, const CommandArgs&)>;

class Dispatcher {
 public:
  explicit Dispatcher(app::AppHandle app);

  // Sets the body of a command of the table (start-up, before the first call). Until a body is
  // provided the command answers "{name} is not available in this build".
  void provide(std::string_view name, CommandBody body);

  // False when the name is not in the table (nothing is answered then).
  bool dispatch_command(const std::string& name, const std::string& args_json, shell::Reply reply) const;

 private:
  app::AppHandle app_;
  std::map<std::string, CommandBody, std::less<>> bodies_;
};

// The shell's command handler: unknown names are rejected with "Command {name} not found".
shell::CommandHandler make_command_handler(std::shared_ptr<const Dispatcher> dispatcher);

}  // namespace vornix::command
