#pragma once
// Around the two web views: the home-server probe, the home view's page loads and navigations,
// new-window requests of both views, and downloads.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_handle.hpp"

namespace vornix::app {

inline constexpr std::chrono::milliseconds kProbeTimeLimit{10'000};

// Starts probe_home_server for the server on the blocking pool (or app.probe_starter) and returns.
void start_home_probe(const AppHandle& app, const std::string& server);

// GET server + kExplorerPath; any reply means reachable. Sends "home-server" only while the
// server is still the platform origin.
void probe_home_server(const AppHandle& app, const std::string& server,
                       std::chrono::milliseconds time_limit = kProbeTimeLimit);

// Sends "home-server" and keeps an unreachable server in HomeState until it is reachable again.
void emit_home_server(const AppHandle& app, const std::string& server, bool reachable);

// Sends "home-server" again for a server still unreachable: for a page that listens only after
// the report was sent (it asks for what happened before at its start).
void repeat_unreachable_server(const AppHandle& app);

enum class PageLoad { started, finished, failed };

// Log line for every load. A finished load of the platform origin reports that origin as
// reachable; no other load does (a page of another origin, or "about:", says nothing of the
// platform). A failed load (WebKit reports it apart from finished ones) is only logged.
void home_page_loaded(const AppHandle& app, const LogFn& log, PageLoad kind, std::string_view address);

// A load of the home view that failed (not cancelled): the platform origin, when it was that
// origin's, is reported unreachable; the result is the short Korean page shown in place of the
// engine's error page.
std::string home_error_page(const AppHandle& app, std::string_view address);

enum class Navigation { allow, cancel };

// "vornix" addresses are not loaded: they go to follow_app_link on the task pool.
Navigation home_navigation(const AppHandle& app, const LogFn& log, std::string_view address);

// One "vornix" address met in the home view: "external" links open outside, the rest are open links.
void follow_app_link(const AppHandle& app, const std::string& address, const LogFn& log);

// New-window requests; no window is ever created (the answer is always deny).
void home_new_window(const AppHandle& app, const LogFn& log, std::string_view address);
void open_new_window_outside(const AppHandle& app, std::string_view address);

// Downloads of either view. The destination is left where the web view puts it.
void download_requested(const AppHandle& app, const std::string& address, const std::filesystem::path& destination);
void download_finished(const AppHandle& app, const std::string& address,
                       const std::optional<std::filesystem::path>& destination, bool success);
void emit_download(const AppHandle& app, std::string_view state,
                   const std::optional<std::filesystem::path>& destination);

// Scheme and host of an address ("https://example.com"), or the scheme and ":" when it has no host;
// cut for the log (cut_for_log), as is loggable_url.
std::string short_url(std::string_view address);

// What of a home-view address goes into the log: origin and path. Sign-in redirects carry tokens
// in queries and fragments.
std::string loggable_url(std::string_view address);

}  // namespace vornix::app
