#pragma once
// The home view's sign-in cookies for a platform URL, read on the blocking pool.
#include <string>

#include "app/app_handle.hpp"

namespace vornix::agent {

// The Cookie header text; empty when there are none or the read itself failed.
std::string platform_cookies(const app::AppHandle& app, const std::string& url);

}  // namespace vornix::agent
