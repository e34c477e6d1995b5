#pragma once
// Deployed versions really served: each app's uploaded archive is unpacked as its site below the
// platform's data folder, and the site's "server.js" runs with the bundled Node.js on a port of
// its own. Requests to "/apps/{id}/..." are passed to that server as they come. The servers end
// with this object, and with the platform's process even when it is killed.
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "local-platform/http_server.hpp"

namespace vornix::test {

class DeployedApps {
 public:
  // Sites live in "{data}/apps/{id}/site"; the runtimes are unpacked into "{data}/runtimes".
  // `env` is added to every app server's environment (its PORT and HOST are set here).
  DeployedApps(std::filesystem::path data, std::map<std::string, std::string> env);
  ~DeployedApps();
  DeployedApps(const DeployedApps&) = delete;
  DeployedApps& operator=(const DeployedApps&) = delete;

  // Why a version was not deployed, and whose fault it is: the version's (not a gzip tar, no
  // server.js, too large), a full disk's, or the platform's otherwise.
  struct Failure {
    enum class Cause { version, disk_full, platform };
    Cause cause = Cause::platform;
    std::string why;
  };
  // Unpacks a version (a gzip tar with "server.js" and "public/") as the app's site and starts
  // its server in place of the one before. A version refused leaves the site and server before.
  std::optional<Failure> deploy(const std::string& id, const std::string& archive);
  // Starts the server of a site unpacked before (a restarted platform). Gives why it could not.
  std::optional<std::string> start(const std::string& id);
  bool has_site(const std::string& id) const;
  // The app server's port, or 0 when none runs.
  std::uint16_t port(const std::string& id) const;

  // Serves "/apps/{id}/..." from the app's server.
  void serve(const RecordedRequest& request, ReplyWriter& writer);

  // True for an app id that can name a folder (letters, digits, '-', '_', '.', not "." or "..").
  static bool valid_id(const std::string& id);

 private:
  std::filesystem::path site(const std::string& id) const { return data_ / "apps" / id / "site"; }
  std::optional<std::string> node_path(std::filesystem::path& out);
  std::optional<std::string> start_locked(const std::string& id);
  void stop(const std::string& id);
  // Runs `job` on the launcher thread: a child's parent-death signal follows the thread that
  // started it, so every server is started by this one long-lived thread.
  void on_launcher(std::function<void()> job);
  void launcher_loop();

  std::filesystem::path data_;
  std::map<std::string, std::string> env_;
  mutable std::mutex mutex_;
  std::mutex deploy_mutex_;  // one deploy or start at a time
  std::optional<std::filesystem::path> node_;
  struct Server {
    pid_t pid = -1;
    std::uint16_t port = 0;
  };
  std::map<std::string, Server> servers_;

  std::mutex jobs_mutex_;
  std::condition_variable jobs_cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread launcher_;
};

}  // namespace vornix::test
