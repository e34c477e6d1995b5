/*
 * Builds the map from command name to body for the commands answered in the command layer. Each
 * body reads its decoded arguments from CommandArgs, works on a shared state object or calls an
 * app function, and answers with text or an error. Some agent and dev bodies reach other
 * subsystems through the CommandServices callbacks, which may be empty; a call that needs an empty
 * one answers with an error.
 */
#include "command/builtin_commands.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "app/home_commands.hpp"
#include "app/open_link.hpp"
#include "base/utf8.hpp"
#include "platform/folders.hpp"

namespace vornix::command {
namespace {

using app::AppHandle;
// The answer text of a command that succeeds with nothing to return.
constexpr const char* kNull = "null";

Result<std::string> null_or(Result<void> done) {
  if (!done) return fail(done.error());
  return kNull;
}

Result<std::string> not_available(std::string_view name) {
  return fail(std::string(name) + " is not available in this build");
}

Result<std::string> log_ui_event(const AppHandle& app, const CommandArgs& args) {
  // The cut counts characters, not bytes, so a long message is not split inside a multi-byte
  // character.
  app.write_log("ui " + std::string(utf8::first_chars(args.text("message"), 300)));
  return kNull;
}

Result<std::string> agent_reset(const AppHandle&, const CommandArgs& args) {
  auto& agent = args.state<app::AgentState>();
  const std::string& conversation = args.text("conversation");
  (void)agent.histories.write([&](auto& map) { map.erase(conversation); });
  // Copies the path out, so the file is removed after read() has returned. A conversation with no
  // recorded folder only loses its history entry.
  auto dir = agent.conversation_dirs.read([&](const auto& map) -> std::optional<std::filesystem::path> {
    if (auto it = map.find(conversation); it != map.end()) return it->second;
    return std::nullopt;
  });
  if (dir) {
    // Takes the error in place of an exception, so a missing or undeletable chat.json still lets
    // the reset answer null.
    std::error_code ignored;
    std::filesystem::remove(*dir / ".vornix" / "chat.json", ignored);
  }
  return kNull;
}

}  // namespace

std::map<std::string, CommandBody, std::less<>> builtin_bodies(CommandServices services) {
  // Shared by the lambdas that capture it, so the services live as long as those bodies or copies
  // of them do.
  auto svc = std::make_shared<const CommandServices>(std::move(services));
  std::map<std::string, CommandBody, std::less<>> bodies;

  bodies["set_view"] = [](const AppHandle& app, const CommandArgs& args) {
    return null_or(app::set_view(app, args.text("view")));
  };
  bodies["go_home"] = [](const AppHandle& app, const CommandArgs&) { return null_or(app::go_home(app)); };
  bodies["current_project"] = [](const AppHandle&, const CommandArgs& args) -> Result<std::string> {
    return app::current_project(args.state<app::HomeState>());
  };
  bodies["link_rejection"] = [](const AppHandle&, const CommandArgs& args) -> Result<std::string> {
    return app::link_rejection(args.state<app::HomeState>());
  };
  bodies["open_link"] = [](const AppHandle& app, const CommandArgs& args) -> Result<std::string> {
    auto opened = app::check_open_link_url(app, args.text("url"));
    if (!opened) return fail(opened.error());
    return kNull;
  };
  bodies["log_ui_event"] = log_ui_event;
  bodies["agent_reset"] = agent_reset;

  bodies["agent_history"] = [svc](const AppHandle& app, const CommandArgs& args) -> Result<std::string> {
    const std::string& dir = args.text("dir");
    if (!platform::dir_in_workspace(dir)) return fail(platform::kNotActivityFolder);
    if (!svc->read_chat_history) return not_available("agent_history");
    auto& agent = args.state<app::AgentState>();
    const std::string& conversation = args.text("conversation");
    // Recorded because agent_reset looks here for the folder whose chat.json it removes.
    auto recorded = agent.conversation_dirs.write([&](auto& map) { map[conversation] = dir; });
    if (!recorded) return fail(recorded.error());
    return svc->read_chat_history(app, conversation);
  };

  bodies["agent_capture_done"] = [svc](const AppHandle&, const CommandArgs& args) -> Result<std::string> {
    if (!svc->finish_capture) return not_available("agent_capture_done");
    svc->finish_capture(args.state<app::AgentState>(), args.text("token"), args.optional_text("image"),
                        args.optional_text("error"));
    return kNull;
  };

  bodies["dev_deps"] = [svc](const AppHandle&, const CommandArgs& args) -> Result<std::string> {
    auto dir = platform::checked_activity_dir(args.text("dir"));
    if (!dir) return fail(dir.error());
    auto& dev = args.state<app::DevState>();
    // Stays null when the folder has no server entry or no restart is needed; only an empty
    // service callback changes it.
    Result<std::string> answer = kNull;
    // The map's lock is held while the server is looked at and restarted (map first, then server).
    (void)dev.servers.write([&](auto& map) {
      auto it = map.find(*dir);
      if (it == map.end() || !it->second) return;
      if (!svc->dev_status || !svc->npm_install_needed || !svc->restart_dev_worker) {
        answer = not_available("dev_deps");
        return;
      }
      std::string status = svc->dev_status(*it->second);
      // With any other status the install check is skipped and the server is left alone.
      bool past_starting = status == "running" || status == "stopped" || status == "failed";
      if (past_starting && svc->npm_install_needed(*dir)) svc->restart_dev_worker(*it->second);
    });
    return answer;
  };

  return bodies;
}

}  // namespace vornix::command
