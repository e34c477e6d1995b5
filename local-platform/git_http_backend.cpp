/*
 * Serves bare git repositories over HTTP by running git's own "http-backend" CGI program for each
 * request. add_repo creates a repository and its routes; their handler applies the options in
 * order (redirect, admission, cut push) before serve_cgi turns the request into environment
 * variables and standard input, and the output back into a reply. run_program starts both these
 * children and those of git_cli. They inherit this process's environment, so isolate_git_config
 * must come before the git runs it is meant to affect.
 */
#include "local-platform/git_http_backend.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/files.hpp"

extern char** environ;

namespace vornix::test {
namespace {

// Read anew for each run, so later changes to the environment reach the next child.
std::vector<std::string> current_env() {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) out.emplace_back(*e);
  return out;
}

// Runs argv with `env` (whole), feeding `input` and collecting stdout (and stderr when asked).
GitRun run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& input,
                   const std::filesystem::path& cwd, bool merge_stderr) {
  int in_pipe[2], out_pipe[2];
  // Close-on-exec leaves the child only its dup2 copies. If it also held the write end of its own
  // input, it would never see that input end.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  if (merge_stderr) posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 2);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  // The child's ends must be closed here too: while this process holds out_pipe[1], the read loop
  // cannot reach end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  GitRun run;
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    return run;
  }
  // Written on its own thread, because a child that fills its output pipe while this side is still
  // sending input would block both. Closing the pipe tells the child that the input is complete.
  std::thread writer([fd = in_pipe[1], &input] {
    write_all(fd, input);
    close(fd);
  });
  char buf[65536];
  while (true) {
    ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    run.out.append(buf, static_cast<std::size_t>(n));
  }
  close(out_pipe[0]);
  writer.join();
  int status = 0;
  // Only after the output is drained, since a child blocked on a full pipe would not exit.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal gives 128 plus its number, such as 137 for SIGKILL (9).
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

void serve_cgi(const std::filesystem::path& root, const RecordedRequest& req, ReplyWriter& w) {
  std::vector<std::string> env = current_env();
  // git joins this root with PATH_INFO to find the repository.
  env.push_back("GIT_PROJECT_ROOT=" + root.string());
  // Without it, http-backend refuses repositories that have no "git-daemon-export-ok" file.
  env.push_back("GIT_HTTP_EXPORT_ALL=1");
  env.push_back("GATEWAY_INTERFACE=CGI/1.1");
  env.push_back("SERVER_PROTOCOL=HTTP/1.1");
  env.push_back("REQUEST_METHOD=" + req.method);
  env.push_back("PATH_INFO=" + req.path);
  env.push_back("QUERY_STRING=" + req.query);
  env.push_back("REMOTE_ADDR=127.0.0.1");
  env.push_back("CONTENT_LENGTH=" + std::to_string(req.body.size()));
  if (auto ct = req.header("Content-Type")) env.push_back("CONTENT_TYPE=" + *ct);
  // Clients may compress request bodies; this tells http-backend to unpack them.
  if (auto ce = req.header("Content-Encoding")) env.push_back("HTTP_CONTENT_ENCODING=" + *ce);
  if (auto gp = req.header("Git-Protocol")) env.push_back("GIT_PROTOCOL=" + *gp);
  // Standard error stays out of the output, where it would corrupt the reply.
  GitRun run = run_program({"git", "http-backend"}, env, req.body, {}, false);
  // The headers end at the first blank line, whether lines end in CRLF or in LF alone.
  auto split = run.out.find("\r\n\r\n");
  std::size_t sep = 4;
  if (split == std::string::npos) {
    split = run.out.find("\n\n");
    sep = 2;
  }
  if (run.code != 0 || split == std::string::npos) {
    w.reply(500, {}, "http-backend failed");
    return;
  }
  std::string head = run.out.substr(0, split);
  std::string body = run.out.substr(split + sep);
  // CGI output without a Status header means 200. From "Status: 404 Not Found" atoi takes 404.
  int status = 200;
  Headers headers;
  std::size_t start = 0;
  while (start < head.size()) {
    auto end = head.find('\n', start);
    std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end == std::string::npos ? head.size() : end + 1;
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon), value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    if (name == "Status") status = std::atoi(value.c_str());
    else headers.emplace_back(name, value);
  }
  w.reply(status, headers, body);
}

}  // namespace

// Standard error is merged into the output, so error messages can be read there. The input is
// empty.
GitRun git_cli(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  std::vector<std::string> argv = {"git"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, current_env(), "", cwd, true);
}

GitHttpBackend::GitHttpBackend(TestHttpServer& server, std::filesystem::path root)
    : server_(server), root_(std::move(root)) {
  std::filesystem::create_directories(root_);
}

std::filesystem::path GitHttpBackend::repo_path(const std::string& name) const { return root_ / (name + ".git"); }

std::string GitHttpBackend::url(const std::string& name) const { return server_.url("/" + name + ".git"); }

std::filesystem::path GitHttpBackend::add_repo(const std::string& name, GitRepoOptions options) {
  auto path = repo_path(name);
  if (git_cli({"init", "-q", "--bare", "-b", "main", path.string()}, root_).code != 0)
    throw std::runtime_error("git init --bare failed");
  // By default http-backend accepts pushes only from authenticated users, and serve_cgi passes it
  // no user.
  git_cli({"config", "http.receivepack", "true"}, path);
  if (options.fast_forward_only) {
    // Enforced by the repository itself, so a forced push is refused as well.
    git_cli({"config", "receive.denyNonFastForwards", "true"}, path);
    git_cli({"config", "receive.denyDeletes", "true"}, path);
  }
  // A bare repository keeps no reflogs by default.
  if (options.log_all_ref_updates) git_cli({"config", "core.logAllRefUpdates", "always"}, path);
  if (options.refuse_updates) {
    // git runs this hook for each pushed ref, and a nonzero exit refuses that ref.
    auto hook = path / "hooks" / "update";
    write_text(hook, "#!/bin/sh\necho 'updates are closed' >&2\nexit 1\n");
    // git skips a hook that is not executable.
    std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
  }
  auto root = root_;
  // Captures copies and not `this`, so the handler does not depend on this object's lifetime.
  Handler handler = [root, options, busy = busy_](const RecordedRequest& req, ReplyWriter& w) {
    ++*busy;
    // Lowers the count on each way out, early returns and exceptions included.
    struct Done {
      std::atomic<int>& n;
      ~Done() { --n; }
    } done{*busy};
    if (options.redirect_origin) {
      w.reply(302, {{"Location", *options.redirect_origin + req.target}}, "");
      return;
    }
    if ((options.admit && !options.admit(req)) ||
        (options.required_cookie && req.header("Cookie") != options.required_cookie)) {
      w.reply(401, {{"WWW-Authenticate", "Basic realm=\"team\""}}, "no cookie");
      return;
    }
    // The ref listing before a push goes to "/info/refs" and still works, so the connection breaks
    // only when the client sends its pack.
    if (options.cut_push && req.path.ends_with("/git-receive-pack")) {
      w.close();
      return;
    }
    serve_cgi(root, req, w);
  };
  std::string base = "/" + name + ".git";
  for (const char* suffix : {"/info/refs", "/git-upload-pack", "/git-receive-pack", "/HEAD"})
    server_.route("*", base + suffix, handler);
  return path;
}

bool GitHttpBackend::wait_idle(std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Tested before the deadline, so even a zero timeout gets one look.
  while (busy_->load() != 0 || !server_.quiet()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string GitHttpBackend::main_head(const std::string& name) const {
  // With -q a missing branch prints no error and just exits nonzero, which becomes an empty
  // result.
  GitRun run = git_cli({"rev-parse", "--verify", "-q", "refs/heads/main"}, repo_path(name));
  if (run.code != 0) return {};
  while (!run.out.empty() && (run.out.back() == '\n' || run.out.back() == '\r')) run.out.pop_back();
  return run.out;
}

namespace {

// The temporary homes of this process, removed when it exits. A forked child that exits leaves
// them alone: its parent is still using them.
std::mutex homes_mutex;
std::vector<std::filesystem::path> homes;
// The process that made the first home; 0 means remove_homes is not registered yet.
pid_t homes_owner = 0;

void remove_homes() {
  if (::getpid() != homes_owner) return;
  std::lock_guard lock(homes_mutex);
  for (const auto& home : homes) {
    // One folder that cannot be removed must not stop the others or throw during exit.
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
}

}  // namespace

// Changes the environment of the whole process, so call it before other threads read it. Each call
// makes another home, and the latest one counts.
std::filesystem::path isolate_git_config() {
  // mkdtemp replaces the six X's in place, so this string becomes the folder's path.
  std::string tmpl = (std::filesystem::temp_directory_path() / "vornix-git-home-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  std::filesystem::path home = tmpl;
  {
    std::lock_guard lock(homes_mutex);
    if (homes_owner == 0) {
      homes_owner = ::getpid();
      std::atexit(remove_homes);
    }
    homes.push_back(home);
  }
  // Gives commits an identity and lets git work in repositories owned by another user.
  write_text(home / ".gitconfig",
             "[user]\n\tname = Tester\n\temail = tester@example.com\n[init]\n\tdefaultBranch = main\n"
             "[safe]\n\tdirectory = *\n[protocol]\n\tversion = 2\n");
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  return home;
}

}  // namespace vornix::test
