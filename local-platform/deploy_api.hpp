#pragma once
// The platform's app endpoints on a test server: prepare, upload a version, picture, status. By
// default they act as the platform would (one app per activity, id "app-{activityId}", served
// under "/apps/{id}/", deployed now); each endpoint can be scripted with any handler instead (a status and body,
// a reply that never comes, ...). Every request is recorded by the server.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "local-platform/http_server.hpp"

namespace vornix::test {

class DeployApi {
 public:
  enum class Endpoint { prepare, versions, thumb, status };

  struct App {
    std::string id, title, activity_id, project_id;
    bool live = false;
    std::optional<std::string> deployed_at, commit;
    std::string archive;               // the last uploaded archive
    std::string thumb, thumb_type;     // the last picture
  };

  explicit DeployApi(TestHttpServer& server);

  // Replaces the endpoint's behaviour; reset() gives the default back.
  void script(Endpoint endpoint, Handler handler);
  void reset(Endpoint endpoint);
  // When set, versions and thumb refuse requests whose Cookie header is not exactly this (401).
  void require_cookie(std::optional<std::string> cookie);
  // Whether the last archive and picture of each app stay in memory after the version hook (by
  // default they do, for tests to look at).
  void keep_uploads(bool keep);
  // The canDeploy the status answers (default true).
  void set_can_deploy(bool can);

  std::optional<App> app(const std::string& id) const;
  std::vector<App> apps() const;
  // What the version hook answers instead of the app: the status and {"error": reason}. A version
  // not `taken` leaves the app's record as it was before the upload.
  struct Refusal {
    int status = 500;
    std::string reason;
    bool taken = false;
  };
  // Called after each uploaded version is stored, before the upload is answered.
  void on_version(std::function<std::optional<Refusal>(const App&)> handler);
  // The title of an activity's app when it is first prepared (the request names no title; else
  // "App {activityId}").
  void set_title(std::function<std::string(const std::string& activity_id)> title);
  // An app known before (a platform that restarts), with its routes.
  void restore(const App& app);
  std::vector<RecordedRequest> requests_to(const std::string& path) const;

  static constexpr const char* kPreparePath = "/api/desktop/apps/prepare";
  static constexpr const char* kStatusPath = "/api/desktop/apps/";
  static std::string versions_path(const std::string& id) { return "/api/desktop/apps/" + id + "/versions"; }
  static std::string thumb_path(const std::string& id) { return "/api/desktop/apps/" + id + "/thumb"; }
  // The AppReply / DeployStatus JSON of an app as the platform sends it.
  static std::string app_json(const App& app);

 private:
  void serve(Endpoint endpoint, const RecordedRequest& request, ReplyWriter& writer);
  void add_app_routes(const std::string& id);
  bool cookie_ok(const RecordedRequest& request) const;

  TestHttpServer& server_;
  mutable std::mutex mutex_;
  std::map<Endpoint, Handler> scripted_;
  std::map<std::string, App> apps_;
  std::optional<std::string> cookie_;
  bool can_deploy_ = true;
  bool keep_uploads_ = true;
  std::function<std::optional<Refusal>(const App&)> on_version_;
  std::function<std::string(const std::string&)> title_;
};

}  // namespace vornix::test
