/*
 * Answers two fixed GET routes with the handler currently set for each, copied under mutex_ and
 * called after its release, so that a slow handler does not block the setters and may even replace
 * itself.
 */
#include "local-platform/desktop_api.hpp"

namespace vornix::test {

DesktopApi::DesktopApi(TestHttpServer& server) : server_(server) {
  server_.route("GET", kActivityPath, [this](const RecordedRequest& r, ReplyWriter& w) {
    Handler h;
    {
      std::lock_guard lock(mutex_);
      h = activity_;
    }
    h(r, w);
  });
  server_.route("GET", kOutputsPath, [this](const RecordedRequest& r, ReplyWriter& w) {
    Handler h;
    {
      std::lock_guard lock(mutex_);
      h = outputs_;
    }
    h(r, w);
  });
}

// A request already being answered keeps the handler it copied.
void DesktopApi::set_activity(Handler handler) {
  std::lock_guard lock(mutex_);
  activity_ = std::move(handler);
}

void DesktopApi::set_outputs(Handler handler) {
  std::lock_guard lock(mutex_);
  outputs_ = std::move(handler);
}

std::vector<RecordedRequest> DesktopApi::of(const std::string& path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : server_.requests())
    if (r.path == path) out.push_back(std::move(r));
  return out;
}

}  // namespace vornix::test
