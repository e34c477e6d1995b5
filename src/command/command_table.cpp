/*
 * Holds the fixed list of commands as data and looks entries up in it. The small builder functions
 * turn a key into an ArgSpec, make_table() lists the rows with them, and command_table() builds
 * that list once and hands out the same vector afterwards. find_command() returns pointers into
 * that vector, and the dispatcher uses the row both to decode arguments and to choose where the
 * call runs.
 */
#include "command/command_table.hpp"

namespace vornix::command {
namespace {

// The state objects by the names their subsystems register them under.
ArgSpec state(std::string_view state_name, std::string_view key = "state") {
  // The key is what a body passes to CommandArgs::state, while state_name is what the dispatcher
  // looks up among the registered objects; neither is read from the page's JSON.
  return ArgSpec{key, ArgKind::state, state_name};
}

// The builders from here on leave state_name empty, as it only matters for state arguments. Keys
// are views, so they must point at text that outlives the table, such as string literals.
ArgSpec text(std::string_view key) { return {key, ArgKind::text}; }
ArgSpec opt_text(std::string_view key) { return {key, ArgKind::optional_text}; }
ArgSpec u32(std::string_view key) { return {key, ArgKind::u32}; }
ArgSpec u16(std::string_view key) { return {key, ArgKind::u16}; }
ArgSpec opt_bool(std::string_view key) { return {key, ArgKind::optional_bool}; }
ArgSpec texts(std::string_view key) { return {key, ArgKind::text_list}; }

constexpr Runs now = Runs::immediate;
constexpr Runs task = Runs::task;

std::vector<CommandSpec> make_table() {
  // The first bad argument in a row decides the error text. Keys must differ within a row, because
  // CommandArgs stops at the first match: preview_target takes two state objects and so names the
  // second one "dev". A body must ask by the same key: for the team rows that is
  // state<T>("registry"), not the default "state".
  return {
      {"set_view", now, {text("view")}},
      {"go_home", now, {}},
      {"current_project", now, {state("HomeState")}},
      {"link_rejection", now, {state("HomeState")}},
      {"open_link", now, {text("url")}},
      {"log_ui_event", now, {text("message")}},
      {"workspace_open", task, {}},
      {"runtime_prepare", task, {}},
      {"pty_spawn", task, {state("PtyState"), u16("cols"), u16("rows"), text("workspace")}},
      {"pty_write", now, {state("PtyState"), u32("id"), text("data")}},
      {"pty_resize", now, {state("PtyState"), u32("id"), u16("cols"), u16("rows")}},
      {"pty_ack", now, {state("PtyState"), u32("id"), u32("chars")}},
      {"pty_kill", now, {state("PtyState"), u32("id")}},
      {"agent_send", task,
       {state("AgentState"), u32("id"), text("conversation"), text("dir"), text("system"), text("text"),
        opt_text("mode")}},
      {"agent_cancel", now, {state("AgentState"), u32("id")}},
      {"agent_undo", now, {state("AgentState"), text("conversation"), text("dir")}},
      {"agent_reset", now, {state("AgentState"), text("conversation")}},
      {"agent_history", now, {state("AgentState"), text("conversation"), text("dir")}},
      {"agent_capture_done", now, {state("AgentState"), text("token"), opt_text("image"), opt_text("error")}},
      {"project_outputs", task, {text("activityId"), opt_text("outputActivityId")}},
      {"dev_ensure", task, {state("DevState"), text("dir")}},
      {"dev_restart", task, {state("DevState"), text("dir")}},
      {"dev_deps", now, {state("DevState"), text("dir")}},
      {"preview_target", task, {state("PreviewState"), state("DevState", "dev"), text("dir")}},
      {"preview_probe", task, {text("url")}},
      {"links_list", now, {text("dir")}},
      {"links_add", now, {text("dir"), texts("paths")}},
      {"links_remove", now, {text("dir"), text("name")}},
      {"links_pick", task, {text("dir")}},
      {"team_start", now,
       {state("TeamRegistry", "registry"), text("projectId"), text("activityId"), text("dir"), text("system"),
        opt_text("title")}},
      {"team_stop", now, {state("TeamRegistry", "registry"), text("activityId")}},
      {"team_state", now, {state("TeamRegistry", "registry"), text("activityId")}},
      {"team_takeover", now, {state("TeamRegistry", "registry"), text("activityId"), opt_bool("force")}},
      {"team_order", task,
       {state("TeamRegistry", "registry"), text("projectId"), text("activityId"), text("text"), opt_text("mode")}},
      {"team_cancel", task,
       {state("TeamRegistry", "registry"), text("projectId"), text("activityId"), text("orderId")}},
      {"team_revert", task,
       {state("TeamRegistry", "registry"), text("projectId"), text("activityId"), text("orderId")}},
      {"team_withdraw", task,
       {state("TeamRegistry", "registry"), text("projectId"), text("activityId"), text("orderId")}},
      {"team_order_steps", task, {text("projectId"), text("activityId"), text("orderId")}},
      {"team_backups", now, {text("dir")}},
      {"team_backup_export", now, {text("dir"), text("activityId"), text("name")}},
      {"app_status", task, {text("dir"), text("projectId"), text("activityId")}},
      {"app_deploy", task,
       {state("DeployState"), text("dir"), text("projectId"), text("activityId"), opt_text("thumbnail")}},
      {"app_adopt_starter", task, {text("dir"), text("activityId"), text("title")}},
      {"update_check", task, {}},
      {"update_install", task, {state("UpdateState")}},
  };
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
  // Initialised on the first call, once even when threads race, and const from then on, so
  // pointers from find_command() stay valid for tasks that run later.
  static const std::vector<CommandSpec> table = make_table();
  return table;
}

std::string_view kind_name(ArgKind kind) {
  switch (kind) {
    case ArgKind::text: return "text";
    case ArgKind::optional_text: return "optional_text";
    case ArgKind::u32: return "u32";
    case ArgKind::u16: return "u16";
    case ArgKind::optional_bool: return "optional_bool";
    case ArgKind::text_list: return "text_list";
    // Leaves the switch for the final return, which also covers a value outside the enum.
    case ArgKind::state: break;
  }
  return "state";
}

const CommandSpec* find_command(std::string_view name) {
  for (const auto& spec : command_table())
    if (spec.name == name) return &spec;
  return nullptr;
}

}  // namespace vornix::command
