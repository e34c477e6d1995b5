#pragma once
// A stand-in of the platform server on 127.0.0.1 for the home view.
// - answering: the explorer page sets the cookies a=1 and b=2 and links to a project, an open link,
//   an outside page in a new window and an attachment; project pages; the attachment itself.
// - silent: accepts requests and never answers (for probe time-outs).
// - sample: what a developer tries the program against (the vornix_standin program): the explorer
//   lists one class project with one activity and the activity's open link.
#include <atomic>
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
  enum class Mode { answering, silent, sample };
  explicit PlatformStandIn(Mode mode = Mode::answering);

  std::string origin() const { return server_.origin(); }
  TestHttpServer& server() { return server_; }
  // The desktop API of an activity (assignment, project outputs): scripted, 404 until set.
  DesktopApi& desktop() { return desktop_; }

  // The open link on the explorer page (opens project "p1" on this stand-in).
  std::string open_link() const;
  static constexpr const char* kAttachmentName = "report.txt";
  static constexpr const char* kAttachmentBody = "quarterly numbers\n";

  // The sample class project and its activity.
  static constexpr const char* kSampleProject = "sample-class";
  static constexpr const char* kSampleProjectName = "샘플 수업";
  static constexpr const char* kSampleActivity = "first-app";
  static constexpr const char* kSampleActivityName = "첫 웹 앱";
  // The sample activity's open link: it opens the activity's workspace.
  std::string sample_open_link() const;
  // Sample mode: the explorer page follows its open link by itself once loaded, as a click would
  // (window tests cannot click inside the home view).
  void follow_open_link_on_load(bool on) { follow_on_load_ = on; }

 private:
  void serve_sample();

  TestHttpServer server_;
  DesktopApi desktop_{server_};
  std::atomic<bool> follow_on_load_{false};
};

}  // namespace vornix::test
