/*
 * Checks whether an activity folder may take the starter app, then runs the folder clean-up on the
 * blocking pool and waits for it. The path is checked first, then has_build_script, then the team
 * role; the first refusal returns before the clean-up starts.
 */
#include "deploy/starter_adoption.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/json_quote.hpp"
#include "base/pool.hpp"
#include "base/utf8.hpp"
#include "deploy/deploy_state.hpp"
#include "platform/folders.hpp"
#include "workspace/cleanup.hpp"

namespace vornix::deploy {

// A missing file, invalid UTF-8, broken JSON or a build entry that is not a string all give false,
// so for app_adopt_starter such a folder holds no app.
bool has_build_script(const std::filesystem::path& dir) {
  std::ifstream in(dir / "package.json", std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return false;
  std::string content = text.str();
  if (!utf8::is_valid(content)) return false;
  try {
    auto json = nlohmann::json::parse(content);
    if (!json.is_object()) return false;
    auto scripts = json.find("scripts");
    if (scripts == json.end() || !scripts->is_object()) return false;
    auto build = scripts->find("build");
    return build != scripts->end() && build->is_string();
  } catch (const std::exception&) {
    return false;
  }
}

Result<std::string> app_adopt_starter(const app::AppHandle& app, const std::string& dir,
                                      const std::string& activity_id, const std::string& title) {
  auto folder = platform::checked_activity_dir(dir, platform::workspace_root(*app.settings));
  if (!folder) return fail(folder.error());
  if (has_build_script(*folder)) return fail(std::string(kAlreadyApp));
  if (auto state = app.state<DeployState>(); state && state->team.mode_role) {
    auto view = state->team.mode_role(app, activity_id);
    // The role is optional, and an empty one differs from "leader", so an unknown role is refused
    // like a follower.
    if (view && view->mode == "team" && view->role != "leader") return fail(std::string(kNotLeader));
  }
  Result<std::string> name;
  try {
    // The job owns copies of the path and title. get() rethrows what the job threw, hence the try
    // around it.
    name = blocking_pool()
               .submit([path = *folder, title] { return workspace::clean_workspace_folder(path, title); })
               .get();
  } catch (const std::exception& e) {
    return fail(std::string("adoption job failed: ") + e.what());
  }
  if (!name) return fail(name.error());
  return json_quote(*name);
}

}  // namespace vornix::deploy
