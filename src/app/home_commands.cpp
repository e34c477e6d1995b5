/*
 * Carries out the page's home commands: set_view and go_home fail while there is no home view, and
 * the two readers turn HomeState records into JSON text.
 */
#include "app/home_commands.hpp"

#include "app/home_view.hpp"
#include "app/origin.hpp"
#include "net/url.hpp"

namespace vornix::app {

Result<void> set_view(const AppHandle& app, const std::string& view) {
  auto home = app.home_view();
  if (!home) return fail("home view not ready");
  return home->set_visible(view == "home");
}

Result<void> go_home(const AppHandle& app) {
  auto home = app.home_view();
  if (!home) return fail("home view not ready");
  std::string origin = server_origin(app);
  auto url = net::parse_url(origin + std::string(kExplorerPath));
  if (!url) return fail(url.error());
  if (auto nav = home->navigate(url->href()); !nav) return nav;
  // The probe starts only once the navigation was accepted, and gets the same origin string, which
  // it later compares with server_origin to drop a stale result.
  start_home_probe(app, origin);
  return home->set_visible(true);
}

std::string current_project(const HomeState& state) { return to_json_text(read_current(state)); }

std::string link_rejection(const HomeState& state) { return to_json_text(read_rejection(state)); }

}  // namespace vornix::app
