#pragma once
// The program's configuration from its environment, read once at start-up (before any thread)
// and passed down from there: nothing below start-up reads the environment itself. Each field
// holds the variable's text exactly as it was set, none when it was not set; what a value means
// (and when it is ignored) is decided where it is used.
#include <memory>
#include <optional>
#include <string>

namespace vornix {

struct Settings {
  std::optional<std::string> server;           // VORNIX_SERVER
  std::optional<std::string> allowed_servers;  // VORNIX_ALLOWED_SERVERS
  std::optional<std::string> data_dir;         // VORNIX_DATA_DIR
  std::optional<std::string> workspace;        // VORNIX_WORKSPACE
  std::optional<std::string> resources_dir;    // VORNIX_RESOURCES_DIR
  std::optional<std::string> startup_trace;    // VORNIX_STARTUP_TRACE
  std::optional<std::string> xdg_data_home;    // XDG_DATA_HOME
  std::optional<std::string> xdg_data_dirs;    // XDG_DATA_DIRS
  std::optional<std::string> xdg_config_home;  // XDG_CONFIG_HOME
  std::optional<std::string> xdg_runtime_dir;  // XDG_RUNTIME_DIR
  std::optional<std::string> home;             // HOME
  std::optional<std::string> tmpdir;           // TMPDIR
  std::optional<std::string> path;             // PATH, the program's own
  std::optional<std::string> update_endpoint;  // VORNIX_UPDATE_ENDPOINT
  std::optional<std::string> no_edit_type_errors;  // VORNIX_NO_EDIT_TYPE_ERRORS
};

// The settings of an environment block: "NAME=value" texts up to a null pointer, as `environ`
// holds them (null: nothing set). Where a name stands twice the first counts, as for getenv.
Settings settings_from_environment(const char* const* envp);

// One shared record with nothing set: what a handle made without settings reads.
std::shared_ptr<const Settings> unset_settings();

}  // namespace vornix
