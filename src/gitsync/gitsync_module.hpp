#pragma once
// The git sync module: the backups panel's commands. The git jobs themselves are plain blocking
// functions that the team runner calls.
#include <memory>

#include "command/module.hpp"

namespace vornix::gitsync {

// The two command bodies, as the dispatcher runs them (synchronously, on its own thread).
command::CommandBody team_backups_body();
command::CommandBody team_backup_export_body();

std::shared_ptr<command::Module> gitsync_module();

}  // namespace vornix::gitsync
