#pragma once
// Open links ("vornix://open?...") and the check behind opening web addresses outside.
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_handle.hpp"
#include "app/home_state.hpp"

namespace vornix::app {

// Opens an http(s) address with the default browser; answers the address reduced to origin and
// path, or "bad url: ..." / "not a web page (scheme)" / the opener's error.
Result<std::string> check_open_link_url(const AppHandle& app, std::string_view address);

// Handles one link completely: state, home view, events and log lines. Never fails.
void handle_open_link(const AppHandle& app, const std::string& link, bool from_home_view, const LogFn& log);

// The servers links may name: default_server_url() then the origins of VORNIX_ALLOWED_SERVERS.
std::vector<std::string> allowed_servers(const Settings& settings);

// The key's value trimmed of white space and cut to 200 characters; empty when missing.
std::string link_text_param(const std::map<std::string, std::string>& query, const std::string& key);

std::expected<void, LinkRejection> open_home_for_link(const AppHandle& app, const std::string& server,
                                                      bool from_home_view);

void emit_project_opened(const AppHandle& app, const std::optional<CurrentProject>& project);

// A deep-link notification: a JSON array of absolute URLs. Anything else is dropped silently.
void on_deep_link_event(const AppHandle& app, std::string_view payload);

}  // namespace vornix::app
