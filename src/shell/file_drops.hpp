#pragma once
// Files dragged onto the page view: what the page hears about them. The window's drag handling
// takes drags that offer a URI list before the web view does, so a dropped file never loads in
// the page; the page gets the event "drag-drop" {type: "enter"|"over"|"leave"|"drop", paths}.
#include <string>
#include <string_view>
#include <vector>

namespace vornix::shell {

inline constexpr const char* kDragDropEvent = "drag-drop";

// The local paths of the file: URIs of a URI list (other addresses are left out).
std::vector<std::string> dropped_paths(const std::vector<std::string>& uris);

// The event's payload as JSON text.
std::string drag_drop_payload(std::string_view type, const std::vector<std::string>& paths);

}  // namespace vornix::shell
