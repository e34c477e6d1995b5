#pragma once
// Registration of the program as the handler of its link schemes, the freedesktop way: a .desktop
// file under $XDG_DATA_HOME/applications naming the program's current path, made the default
// handler in $XDG_CONFIG_HOME/mimeapps.list. Rewritten on every start, unless the system's own
// desktop entry (a package's) already names the program: then a per-user registration of this
// program is removed instead, so that removing the package leaves no handler behind.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "base/settings.hpp"

namespace vornix::shell {

// The Exec= value that runs `program` with the link: the path quoted for the Exec key, then %u.
std::string desktop_exec_value(std::string_view program);

// `icon` empty: a handler only, hidden from the menu; else a menu entry with that icon.
std::string desktop_entry_text(const std::string& identifier, const std::string& product, std::string_view program,
                               const std::vector<std::string>& schemes, const std::string& icon = {});

// mimeapps.list text with `key=value` set in `section` (other lines kept as they are).
std::string set_ini_value(std::string_view text, std::string_view section, std::string_view key,
                          std::string_view value);

// mimeapps.list text without the lines `key=value` of `section` (the value compared as it is); a
// section left without entries goes too. Other lines are kept as they are.
std::string remove_ini_value(std::string_view text, std::string_view section, std::string_view key,
                             std::string_view value);

// Writes both files; the first failure ends the registration and is returned (the caller ignores
// it). Folders: $XDG_DATA_HOME (else ~/.local/share) and $XDG_CONFIG_HOME (else ~/.config), under
// the temporary folder when there is no home folder. `icon` as for desktop_entry_text.
Result<void> register_link_schemes(const std::string& identifier, const std::string& product,
                                   const std::string& program, const std::vector<std::string>& schemes,
                                   const Settings& settings, const std::string& icon = {});

// True when a desktop entry named `desktop_name` in the system's data folders (`data_dirs` as
// $XDG_DATA_DIRS gives them, else /usr/local/share and /usr/share) starts `program` with the link.
bool system_handles_links(const std::string& desktop_name, std::string_view program, std::string_view data_dirs);

// Undoes register_link_schemes for `program`: its desktop file goes when it starts this program,
// and the default-handler lines naming it go from mimeapps.list (the file too when nothing is left).
Result<void> unregister_link_schemes(const std::string& identifier, const std::string& program,
                                     const std::vector<std::string>& schemes, const Settings& settings);

}  // namespace vornix::shell
