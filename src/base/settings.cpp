/*
 * Fills a settings record from an environment block in one pass. Each entry is split at its first
 * equals sign and its name looked up in a table that pairs variable names with record fields, so a
 * new variable needs a field and a table row. Names outside the table are ignored.
 */
#include "base/settings.hpp"

#include <cstring>
#include <string_view>
#include <utility>

namespace vornix {

Settings settings_from_environment(const char* const* envp) {
  Settings s;
  const std::pair<std::string_view, std::optional<std::string> Settings::*> fields[] = {
      {"VORNIX_SERVER", &Settings::server},
      {"VORNIX_ALLOWED_SERVERS", &Settings::allowed_servers},
      {"VORNIX_DATA_DIR", &Settings::data_dir},
      {"VORNIX_WORKSPACE", &Settings::workspace},
      {"VORNIX_RESOURCES_DIR", &Settings::resources_dir},
      {"VORNIX_STARTUP_TRACE", &Settings::startup_trace},
      {"XDG_DATA_HOME", &Settings::xdg_data_home},
      {"XDG_DATA_DIRS", &Settings::xdg_data_dirs},
      {"XDG_CONFIG_HOME", &Settings::xdg_config_home},
      {"XDG_RUNTIME_DIR", &Settings::xdg_runtime_dir},
      {"HOME", &Settings::home},
      {"TMPDIR", &Settings::tmpdir},
      {"PATH", &Settings::path},
      {"VORNIX_UPDATE_ENDPOINT", &Settings::update_endpoint},
      {"VORNIX_NO_EDIT_TYPE_ERRORS", &Settings::no_edit_type_errors},
  };
  for (; envp != nullptr && *envp != nullptr; ++envp) {
    std::string_view entry(*envp);
    // The first '=' ends the name, so a value may hold more of them: "PATH=a=b" gives "a=b".
    const auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = entry.substr(0, eq);
    for (const auto& [wanted, field] : fields) {
      if (name != wanted) continue;
      // Tests whether the field is set, not whether it has text: an empty "HOME=" still wins over
      // a later "HOME=/x".
      if (!(s.*field)) s.*field = std::string(entry.substr(eq + 1));
      break;
    }
  }
  return s;
}

std::shared_ptr<const Settings> unset_settings() {
  static const auto none = std::make_shared<const Settings>();
  return none;
}

}  // namespace vornix
