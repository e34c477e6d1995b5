#pragma once
// The whole platform on one machine, for trying and developing the program (the vornix_standin
// program; scripts/run starts it). On one origin it serves:
// - the explorer with the sample class project and two activities, one solo and one team; a
//   browser without a session is signed in as the next student of the sample team;
// - "/api/v1/models" and "/api/v1/chat/completions": the scripted model, or a relay to an
//   OpenAI-compatible endpoint;
// - "/api/desktop/activity" and "/api/desktop/build/outputs": the assignments and sample outputs;
// - the team API of the team activity and the team's repository over git's smart HTTP;
// - the deploy API, each uploaded version served under "/apps/{id}/" by its own server.js.
// Its state lives in a data folder: a restart keeps the team's orders and board, the team's
// repository, the deployed apps and its port (so the apps keep their addresses).
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "local-platform/deploy_api.hpp"
#include "local-platform/deployed_apps.hpp"
#include "local-platform/desktop_api.hpp"
#include "local-platform/git_http_backend.hpp"
#include "local-platform/model_relay.hpp"
#include "local-platform/platform_ai_server.hpp"
#include "local-platform/team_platform.hpp"

namespace vornix::test {

class LocalPlatform {
 public:
  struct Options {
    std::filesystem::path data;
    // The explorer page follows the solo activity's open link once loaded (window tests cannot
    // click inside the home view).
    bool follow_open_link = false;
    std::optional<Upstream> upstream;  // else the scripted model
  };

  explicit LocalPlatform(Options options);
  ~LocalPlatform();
  LocalPlatform(const LocalPlatform&) = delete;
  LocalPlatform& operator=(const LocalPlatform&) = delete;

  std::string origin() const;
  const std::filesystem::path& data() const { return options_.data; }
  // The port kept from the last run when it was taken and another one is used instead.
  std::optional<std::uint16_t> port_taken() const { return port_taken_; }
  // Writes the state to the data folder now (it is also written whenever it changes). Gives why a
  // file could not be written; what was not written stays to be written by the next save.
  std::optional<std::string> save();

  static constexpr const char* kSampleProject = "sample-class";
  static constexpr const char* kSampleProjectName = "샘플 수업";
  static constexpr const char* kSampleActivity = "first-app";
  static constexpr const char* kSampleActivityName = "첫 웹 앱";
  static constexpr const char* kTeamActivity = "team-app";
  static constexpr const char* kTeamActivityName = "모둠 웹 앱";
  // The sample team's students, by session id.
  static constexpr const char* kFirstSid = "student-1";
  static constexpr const char* kFirstName = "민준";
  static constexpr const char* kSecondSid = "student-2";
  static constexpr const char* kSecondName = "서연";

  std::string open_link(const std::string& activity) const;

  // What the server keeps of the requests it received: the newest, so many and so large at most.
  static constexpr std::size_t kKeptRequests = 64;
  static constexpr std::size_t kKeptRequestBytes = 4u << 20;

 private:
  void serve_pages();
  void serve_desktop_api();
  void restore();
  void save_loop();

  Options options_;
  std::optional<std::uint16_t> port_taken_;
  std::unique_ptr<TeamPlatform> team_;  // owns the server; ends first
  std::unique_ptr<DesktopApi> desktop_;
  std::unique_ptr<DeployApi> deploy_;
  std::unique_ptr<GitHttpBackend> repos_;
  std::unique_ptr<PlatformAiServer> scripted_;
  std::unique_ptr<ModelRelay> relay_;
  std::unique_ptr<DeployedApps> apps_;

  std::mutex save_mutex_;
  std::string saved_team_, saved_apps_;
  std::string save_error_;  // the last save's failure, said once
  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;
  std::thread saver_;
};

}  // namespace vornix::test
