#pragma once
// The GTK 3 + WebKitGTK 4.1 shell. This header stays free of GTK so that start-up can make the
// shell without seeing the toolkit.
#include <memory>

#include "base/result.hpp"
#include "shell/bridge.hpp"
#include "shell/shell.hpp"

namespace vornix::shell {

// Initialises GTK (error when no display can be opened) and makes the web context with our asset
// scheme, the persistent website data and the command bridge. Page calls reach `commands` on a
// command thread of their own.
Result<std::unique_ptr<Shell>> make_gtk_shell(ShellConfig config, CommandHandler commands);

}  // namespace vornix::shell
