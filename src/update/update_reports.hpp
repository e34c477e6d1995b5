#pragma once
// What every step of the updater shares: where the manifest lives, the pending update, and the
// one reporting function through which each step reaches the event log and the page.
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"
#include "base/settings.hpp"
#include "update/update_state.hpp"

namespace vornix::update {

// VORNIX_UPDATE_ENDPOINT when it is set to valid text (parsed whole as an absolute URL; none when it
// does not parse, with no fallback), else default_server_url + "/downloads/latest.json".
std::optional<std::string> update_endpoint(const Settings& settings);

// Moves the pending update out and leaves the state empty.
std::optional<PendingUpdate> take_pending_update(const app::AppHandle& app);

// One log line "update {status} {version} {message}" (absent parts empty, trailing white space
// cut) and the event "update-state" {status, version, message, manual} to the main window.
void emit_update_state(const app::AppHandle& app, std::string_view status, std::optional<std::string> version,
                       std::optional<std::string> message, bool manual);

// The payload of "update-state", compact, keys in that order.
std::string update_state_payload(std::string_view status, const std::optional<std::string>& version,
                                 const std::optional<std::string>& message, bool manual);

}  // namespace vornix::update
