/*
 * Blocks the caller while the cookie lookup runs on the pool.
 */
#include "agent/conversation/platform_cookies.hpp"

#include "app/origin.hpp"
#include "base/pool.hpp"

namespace vornix::agent {

std::string platform_cookies(const app::AppHandle& app, const std::string& url) {
  try {
    return blocking_pool().submit([app, url] { return app::web_view_cookies(app, url); }).get();
  } catch (...) {
    // get() rethrows what the task threw, so a failed lookup ends here too.
    return {};
  }
}

}  // namespace vornix::agent
