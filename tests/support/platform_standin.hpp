#pragma once
// A stand-in of the platform server on 127.0.0.1 for the home view: the explorer page sets the
// cookies a=1 and b=2 and links to a project, an open link, an outside page in a new window and an
// attachment; project pages; the attachment itself. A silent stand-in accepts requests and never
// answers (for probe time-outs).
#include <string>

#include "support/http_server.hpp"

namespace vornix::test {

class PlatformStandIn {
 public:
  enum class Mode { answering, silent };
  explicit PlatformStandIn(Mode mode = Mode::answering);

  std::string origin() const { return server_.origin(); }
  TestHttpServer& server() { return server_; }

  // The open link on the explorer page (opens project "p1" on this stand-in).
  std::string open_link() const;
  static constexpr const char* kAttachmentName = "report.txt";
  static constexpr const char* kAttachmentBody = "quarterly numbers\n";

 private:
  TestHttpServer server_;
};

}  // namespace vornix::test
