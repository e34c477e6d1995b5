#pragma once
// The application handle over the real shell: the app's logic and the commands reach the web
// views, events, the opener and the event log through it, from any thread.
#include "app/app_handle.hpp"
#include "shell/application.hpp"
#include "shell/opener.hpp"

namespace vornix::app {

// The web views are touched on the main thread only: calls from other threads are posted there
// and answer at once. Cookie reads are refused on the main thread (they wait for its loop).
AppHandle make_app_handle(shell::Application& app, shell::Opener opener, LogFn log,
                          std::shared_ptr<const Settings> settings);

}  // namespace vornix::app
