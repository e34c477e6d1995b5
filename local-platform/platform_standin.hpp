#pragma once
// A stand-in of the platform server on 127.0.0.1 for the home view.
// - answering: the explorer page sets the cookies a=1 and b=2 and links to a project, an open link,
//   an outside page in a new window and an attachment; project pages; the attachment itself.
// - silent: accepts requests and never answers (for probe time-outs).
#include <string>
#include <string_view>

#include "local-platform/desktop_api.hpp"
#include "local-platform/http_server.hpp"

namespace vornix::test {

// The open link of an activity's workspace on the platform at `origin`.
std::string workspace_open_link(const std::string& origin, std::string_view project, std::string_view project_name,
                                std::string_view activity, std::string_view activity_name);

class PlatformStandIn {
 public:
  enum class Mode { answering, silent };
  explicit PlatformStandIn(Mode mode = Mode::answering);

  std::string origin() const { return server_.origin(); }
  TestHttpServer& server() { return server_; }
  // The desktop API of an activity (assignment, project outputs): scripted, 404 until set.
  DesktopApi& desktop() { return desktop_; }

  // The open link on the explorer page (opens project "p1" on this stand-in).
  std::string open_link() const;
  static constexpr const char* kAttachmentName = "report.txt";
  static constexpr const char* kAttachmentBody = "quarterly numbers\n";

 private:
  TestHttpServer server_;
  DesktopApi desktop_{server_};
};

}  // namespace vornix::test
