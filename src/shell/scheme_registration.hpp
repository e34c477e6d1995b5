#pragma once
// Registration of the program as the handler of its link schemes, the freedesktop way: a .desktop
// file under $XDG_DATA_HOME/applications naming the program's current path, made the default
// handler in $XDG_CONFIG_HOME/mimeapps.list. Rewritten on every start.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/settings.hpp"

namespace vornix::shell {

// The Exec= value that runs `program` with the link: the path quoted for the Exec key, then %u.
std::string desktop_exec_value(std::string_view program);

std::string desktop_entry_text(const std::string& identifier, const std::string& product, std::string_view program,
                               const std::vector<std::string>& schemes);

// mimeapps.list text with `key=value` set in `section` (other lines kept as they are).
std::string set_ini_value(std::string_view text, std::string_view section, std::string_view key, std::string_view value);

// Writes both files; the first failure ends the registration and is returned (the caller ignores
// it). Folders: $XDG_DATA_HOME (else ~/.local/share) and $XDG_CONFIG_HOME (else ~/.config), under
// the temporary folder when there is no home folder.
Result<void> register_link_schemes(const std::string& identifier, const std::string& product, const std::string& program,
                                   const std::vector<std::string>& schemes, const Settings& settings);

}  // namespace vornix::shell
