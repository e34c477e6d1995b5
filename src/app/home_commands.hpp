#pragma once
// The page's commands about the home view and what open links left behind.
#include <string>

#include "app/app_handle.hpp"
#include "app/home_state.hpp"

namespace vornix::app {

// Shows the home view for exactly "home", hides it for anything else.
Result<void> set_view(const AppHandle& app, const std::string& view);

// Back to the platform's start page, with a probe of the origin.
Result<void> go_home(const AppHandle& app);

// JSON texts of the stored records, "null" when there is none.
std::string current_project(const HomeState& state);
std::string link_rejection(const HomeState& state);

}  // namespace vornix::app
