/*
 * Serves the backups panel: one command lists a folder's backups as JSON, the other exports one
 * and answers with the resulting folder's path as a JSON string. Each body works out from the
 * app's settings whether the folder lies in the workspace and passes that to the backup functions,
 * whose errors it returns unchanged.
 */
#include "gitsync/gitsync_module.hpp"

#include "base/json_quote.hpp"
#include "gitsync/backup_commands.hpp"
#include "platform/folders.hpp"

namespace vornix::gitsync {
namespace {

class GitSyncModule : public command::Module {
 public:
  std::string_view name() const override { return "gitsync"; }
  void provide_commands(command::Dispatcher& dispatcher) override {
    dispatcher.provide("team_backups", team_backups_body());
    dispatcher.provide("team_backup_export", team_backup_export_body());
  }
};

}  // namespace

command::CommandBody team_backups_body() {
  return [](const app::AppHandle& app, const command::CommandArgs& args) -> Result<std::string> {
    const std::string& dir = args.text("dir");
    bool inside = platform::dir_in_workspace(dir, platform::workspace_root(*app.settings));
    auto list = list_backups(dir, inside);
    if (!list) return fail(list.error());
    return backups_json(*list);
  };
}

command::CommandBody team_backup_export_body() {
  return [](const app::AppHandle& app, const command::CommandArgs& args) -> Result<std::string> {
    ExportRequest request;
    request.dir = args.text("dir");
    request.activity_id = args.text("activityId");
    request.name = args.text("name");
    request.workspace_root = platform::workspace_root(*app.settings);
    request.in_workspace = platform::dir_in_workspace(request.dir, request.workspace_root);
    // The callback captures its own copy of app.shell. Without a shell nothing is shown, and the
    // result of show_folder is dropped, so it does not affect the command's answer.
    auto shell = app.shell;
    auto folder = export_backup(request, [shell](const std::filesystem::path& f) {
      if (shell) (void)shell->show_folder(f);
    });
    if (!folder) return fail(folder.error());
    return json_quote(folder->string());
  };
}

std::shared_ptr<command::Module> gitsync_module() { return std::make_shared<GitSyncModule>(); }

}  // namespace vornix::gitsync
