#pragma once
// The pieces of the preview tools (preview_page_tool and preview_screenshot_tool are in
// command_tools.hpp): the dev server's address, the route of a path and the move of the preview.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vornix::agent {
struct RunContext;
}

namespace vornix::agent::tools {

// The address in ".vornix/dev-url", trimmed; none when the file is missing, not a regular file
// (a FIFO would block the read), larger than 64 KiB, not UTF-8 or blank.
std::optional<std::string> read_dev_url(const std::filesystem::path& activity_dir);

// A path as a route: trimmed, "/" when empty, with "/" put in front when it has none.
std::string preview_route(std::string_view path);

// Moves the page's preview to the route ("preview-go" event), then gives the moved page 2.5 s on
// the run's clock to load and report itself.
void preview_go(const RunContext& context, const std::string& route);

}  // namespace vornix::agent::tools
