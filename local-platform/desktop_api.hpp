#pragma once
// The platform's desktop API for an activity on a test server: "/api/desktop/activity" (the
// assignment) and "/api/desktop/build/outputs" (the project's saved outputs). Replies are
// scripted; the server records every request.
#include <mutex>
#include <string>
#include <vector>

#include "local-platform/http_server.hpp"

namespace vornix::test {

class DesktopApi {
 public:
  // Adds the two routes to `server`, which must outlive this; both answer 404 until scripted.
  explicit DesktopApi(TestHttpServer& server);

  void set_activity(Handler handler);
  void set_outputs(Handler handler);

  std::vector<RecordedRequest> activity_requests() const { return of(kActivityPath); }
  std::vector<RecordedRequest> outputs_requests() const { return of(kOutputsPath); }

  static constexpr const char* kActivityPath = "/api/desktop/activity";
  static constexpr const char* kOutputsPath = "/api/desktop/build/outputs";

 private:
  std::vector<RecordedRequest> of(const std::string& path) const;

  TestHttpServer& server_;
  mutable std::mutex mutex_;
  Handler activity_ = respond(404);
  Handler outputs_ = respond(404);
};

}  // namespace vornix::test
