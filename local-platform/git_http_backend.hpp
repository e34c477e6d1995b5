#pragma once
// Bare team repositories served over smart HTTP on a TestHttpServer: each repository's three
// routes run Debian git's "git http-backend" as a CGI program. Options per repository: a Cookie
// the server insists on (401 without it), an "update" hook that refuses every push, a redirect of
// every request to another origin, and a push cut off before any answer.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "local-platform/http_server.hpp"

namespace vornix::test {

struct GitRepoOptions {
  std::optional<std::string> required_cookie;  // the whole Cookie header value
  bool refuse_updates = false;                 // the update hook declines
  std::optional<std::string> redirect_origin;  // every request answered 302 to this origin
  bool cut_push = false;                       // receive-pack requests are cut without an answer
  // When set, asked first for every request: requests it refuses are answered 401.
  std::function<bool(const RecordedRequest&)> admit;
  bool fast_forward_only = false;              // receive.denyNonFastForwards, receive.denyDeletes
  bool log_all_ref_updates = false;            // core.logAllRefUpdates=always: a reflog of main
};

struct GitRun {
  int code = -1;
  std::string out;  // stdout and stderr together
};

// Runs the git program with `args` in `cwd` (stdin empty), with the test's environment.
GitRun git_cli(const std::vector<std::string>& args, const std::filesystem::path& cwd);

class GitHttpBackend {
 public:
  // Bare repositories are made below `root`.
  GitHttpBackend(TestHttpServer& server, std::filesystem::path root);

  // Makes "{root}/{name}.git" (git init --bare -b main, http.receivepack true) and its routes.
  std::filesystem::path add_repo(const std::string& name, GitRepoOptions options = {});
  // "http://127.0.0.1:PORT/{name}.git"
  std::string url(const std::string& name) const;
  std::filesystem::path repo_path(const std::string& name) const;
  // The commit the bare repository's "refs/heads/main" names, or empty.
  std::string main_head(const std::string& name) const;
  // Waits until no request is being served or waits in the server's queue (a killed client's
  // push may still be on its way, or its CGI child still running); false on time-out.
  bool wait_idle(std::chrono::milliseconds timeout) const;

 private:
  TestHttpServer& server_;
  std::filesystem::path root_;
  std::shared_ptr<std::atomic<int>> busy_ = std::make_shared<std::atomic<int>>(0);
};

// For test programs, once at the start: a temporary HOME with a plain git identity and
// GIT_CONFIG_NOSYSTEM=1. Answers the HOME, where the program also points libgit2's search paths.
std::filesystem::path isolate_git_config();

}  // namespace vornix::test
