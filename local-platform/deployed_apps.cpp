/*
 * Runs one Node.js child process per app and relays HTTP requests to it over loopback. deploy
 * unpacks a version beside the current site, swaps it in and has start_locked fork the server;
 * serve then finds its port in servers_ and copies bytes both ways. deploy_mutex_ is held through
 * a whole deploy or start and also covers node_, while mutex_ is held briefly for servers_, so
 * requests can look up ports during a long unpack. The destructor stops the children before it
 * ends the launcher thread that started them.
 */
#include "local-platform/deployed_apps.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <vector>

#include "base/ascii.hpp"
#include "base/files.hpp"
#include "base/settings.hpp"
#include "base/unique_fd.hpp"
#include "net/loopback_server.hpp"
#include "runtimes/archive.hpp"

extern char** environ;

namespace vornix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives a connected socket that the caller must close, or -1, which is also the result while the
// app server is not listening yet.
int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The request as the app server gets it: one request per connection, the body as read.
std::string forwarded(const RecordedRequest& request) {
  std::string out = request.method + " " + request.target + " HTTP/1.1\r\n";
  for (const auto& [name, value] : request.headers) {
    // These headers describe the client's connection or how its body was framed. The body is held
    // whole here, so its length is stated anew below.
    bool hop = false;
    for (const char* skip : {"Connection", "Keep-Alive", "Transfer-Encoding", "Content-Length", "Upgrade", "TE",
                             "Proxy-Connection"})
      hop = hop || ascii_iequals(name, skip);
    if (!hop) out += name + ": " + value + "\r\n";
  }
  // A POST, PUT or PATCH with an empty body still says "Content-Length: 0".
  if (!request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH")
    out += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
  // Asks the app server to close after its reply, which is how serve finds the reply's end.
  out += "Connection: close\r\n\r\n";
  return out + request.body;
}

const Headers kText{{"Content-Type", "text/plain; charset=utf-8"}};

using Cause = DeployedApps::Failure::Cause;

// A write the system refused for want of room is the disk's fault, any other the platform's.
Cause cause_of(int err) { return err == ENOSPC || err == EDQUOT ? Cause::disk_full : Cause::platform; }

// Writes the file whole and closes it, checking each step: 0, or the errno of the step that failed.
int write_whole(const fs::path& path, std::string_view bytes) {
  // O_NOFOLLOW makes the open fail if the name is a symbolic link, instead of writing to its
  // target.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return errno;
  if (int err = write_all(fd.get(), bytes)) return err;
  // close can report a write error that came late. The descriptor is released first so that
  // UniqueFd does not close it again.
  return ::close(fd.release()) == 0 ? 0 : errno;
}

}  // namespace

DeployedApps::DeployedApps(fs::path data, std::map<std::string, std::string> env)
    : data_(std::move(data)), env_(std::move(env)) {
  launcher_ = std::thread([this] { launcher_loop(); });
}

DeployedApps::~DeployedApps() {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(mutex_);
    // The ids are copied because stop() takes mutex_ itself and erases from servers_.
    for (const auto& [id, server] : servers_) ids.push_back(id);
  }
  for (const auto& id : ids) stop(id);
  {
    std::lock_guard lock(jobs_mutex_);
    // Set under the lock, so the launcher cannot miss it between testing its condition and going
    // to sleep.
    stopping_ = true;
  }
  jobs_cv_.notify_all();
  launcher_.join();
}

// An app's version unpacks to no more than this: a small archive must not fill the disk.
constexpr runtimes::ExtractLimits kVersionLimits{.max_bytes = std::uint64_t{512} << 20, .max_entries = 100'000};

bool DeployedApps::valid_id(const std::string& id) {
  // The id becomes one folder name below "apps", so it must not climb out: "../x" fails on its
  // slash, and ".." is named here because dots are allowed.
  if (id.empty() || id == "." || id == ".." || id.size() > 200) return false;
  for (unsigned char c : id)
    if (!std::isalnum(c) && c != '-' && c != '_' && c != '.') return false;
  return true;
}

bool DeployedApps::has_site(const std::string& id) const {
  std::error_code ec;
  // The id is checked before it touches a path. With ec, a file that cannot be examined counts as
  // absent instead of throwing.
  return valid_id(id) && fs::is_regular_file(site(id) / "server.js", ec);
}

std::uint16_t DeployedApps::port(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = servers_.find(id);
  return it == servers_.end() ? 0 : it->second.port;
}

std::optional<std::string> DeployedApps::node_path(fs::path& out) {
  // Callers hold deploy_mutex_. Only success is remembered, so a failed unpack is tried again at
  // the next call.
  if (!node_) {
    auto unpacked = runtimes::unpack_from_candidates(
        runtimes::resource_candidates(std::nullopt, settings_from_environment(environ)), data_);
    if (!unpacked) return "the bundled runtimes: " + unpacked.error();
    node_ = unpacked->root / "node" / "bin" / "node";
  }
  out = *node_;
  return std::nullopt;
}

std::optional<DeployedApps::Failure> DeployedApps::deploy(const std::string& id, const std::string& archive) {
  if (!valid_id(id)) return Failure{Cause::version, "not an app id: " + id};
  std::lock_guard deploying(deploy_mutex_);
  // The runtimes first: a version that cannot run must not take the place of one that does.
  fs::path node;
  if (auto why = node_path(node)) return Failure{Cause::platform, *why};
  const fs::path dir = data_ / "apps" / id;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Failure{cause_of(ec.value()), dir.string() + ": " + ec.message()};
  // Both lie beside the site, so the later rename moves a folder within one directory.
  const fs::path incoming = dir / "version.tar.gz", fresh = dir / "site.new";
  // Removes what the attempt left behind. It overwrites ec, which is harmless to the callers'
  // messages since arguments are evaluated first.
  auto refused = [&](Cause cause, std::string why) {
    fs::remove(incoming, ec);
    fs::remove_all(fresh, ec);
    return Failure{cause, std::move(why)};
  };
  // Written whole and checked: a short copy on a full disk would read as a damaged archive.
  if (int err = write_whole(incoming, archive))
    return refused(cause_of(err), "cannot write " + incoming.string() + ": " + std::strerror(err));
  // Leftovers of an interrupted deploy would otherwise mix with this version's files.
  fs::remove_all(fresh, ec);
  fs::create_directories(fresh, ec);
  if (ec) return refused(cause_of(ec.value()), fresh.string() + ": " + ec.message());
  // If this stays 0, cause_of gives platform, which the choice below turns into the version's
  // fault.
  int write_error = 0;
  auto unpacked = runtimes::extract_tar_gz(incoming, fresh, kVersionLimits, &write_error);
  // A write refused for want of room is the disk's fault; anything else the version's.
  const Cause unpack_cause = cause_of(write_error) == Cause::disk_full ? Cause::disk_full : Cause::version;
  if (!unpacked) {
    std::string why = unpacked.error();
    // 17 is the length of the prefix being replaced.
    if (why.starts_with("unpack runtimes: ")) why = "unpack the version: " + why.substr(17);
    return refused(unpack_cause, why);
  }
  if (!fs::is_regular_file(fresh / "server.js", ec)) return refused(Cause::version, "the version has no server.js");
  fs::remove(incoming, ec);
  // The checks that can refuse a version are done; from here the former server and site are given
  // up. The old folder must go first, because a rename cannot replace a folder that has files in
  // it.
  stop(id);
  fs::remove_all(site(id), ec);
  fs::rename(fresh, site(id), ec);
  if (ec) return Failure{Cause::platform, site(id).string() + ": " + ec.message()};
  // Not start(), which would lock deploy_mutex_ a second time.
  if (auto why = start_locked(id)) return Failure{Cause::platform, *why};
  return std::nullopt;
}

std::optional<std::string> DeployedApps::start(const std::string& id) {
  if (!has_site(id)) return "no site for " + id;
  std::lock_guard deploying(deploy_mutex_);
  stop(id);
  return start_locked(id);
}

// The caller holds deploy_mutex_ and has stopped the app's former server: its entry in servers_ is
// overwritten here, and its pid would be lost.
std::optional<std::string> DeployedApps::start_locked(const std::string& id) {
  fs::path node;
  if (auto why = node_path(node)) return why;
  // The app binds the port after it starts: one that no other program's connection or port-0
  // listener takes meanwhile on a busy machine.
  const std::uint16_t port = free_loopback_port();
  if (!port) return "no free port";

  // Everything the child needs is made before it is forked: after fork only exec and plain calls.
  std::map<std::string, std::string> env = env_;
  // emplace keeps a PATH given in env_, whereas the assignments below replace any PORT, HOST or
  // NODE_ENV.
  if (const char* path = std::getenv("PATH")) env.emplace("PATH", path);
  env["PORT"] = std::to_string(port);
  env["HOST"] = "127.0.0.1";
  env["NODE_ENV"] = "production";
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  // Holds pointers into env_text, which must not grow after this.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string node_text = node.string(), script = "server.js", cwd = site(id).string();
  std::vector<char*> argv = {node_text.data(), script.data(), nullptr};
  const std::string log = (data_ / "apps" / id / "server.log").string();

  pid_t pid = -1;
  // Waits until the job has run, so its references stay valid and pid is set afterwards.
  on_launcher([&] {
    int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Taken before the fork, so the child can tell whether its parent died before the death signal
    // was set up; that signal would then never come.
    const pid_t parent = ::getpid();
    pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(0);
      // A blocked signal mask and an ignored SIGPIPE would both survive exec.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGPIPE, SIG_DFL);
      if (null_fd >= 0) ::dup2(null_fd, 0);
      if (log_fd >= 0) {
        ::dup2(log_fd, 1);
        ::dup2(log_fd, 2);
      }
      // A failure from here on shows only as exit code 127; start_locked reports just whether the
      // fork worked.
      if (::chdir(cwd.c_str()) != 0) ::_exit(127);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    if (log_fd >= 0) ::close(log_fd);
    if (null_fd >= 0) ::close(null_fd);
  });
  if (pid < 0) return std::string("fork: ") + std::strerror(errno);
  std::lock_guard lock(mutex_);
  servers_[id] = {pid, port};
  return std::nullopt;
}

void DeployedApps::stop(const std::string& id) {
  Server server;
  {
    std::lock_guard lock(mutex_);
    auto it = servers_.find(id);
    if (it == servers_.end()) return;
    // Taking the entry out first makes port() give 0 at once and leaves the pid to this call
    // alone. The wait below then runs without the lock.
    server = it->second;
    servers_.erase(it);
  }
  ::kill(server.pid, SIGTERM);
  // Node ends on SIGTERM at once; a server that does not is killed after a while.
  for (int i = 0; i < 500; ++i) {
    // Nonzero means the child has been reaped or is no child of this process. 500 rounds of 10 ms
    // allow it about 5 seconds.
    if (::waitpid(server.pid, nullptr, WNOHANG) != 0) return;
    std::this_thread::sleep_for(10ms);
  }
  ::kill(server.pid, SIGKILL);
  ::waitpid(server.pid, nullptr, 0);
}

void DeployedApps::on_launcher(std::function<void()> job) {
  std::promise<void> done;
  auto finished = done.get_future();
  {
    std::lock_guard lock(jobs_mutex_);
    // Captures locals by reference, which holds because this call waits for the job. It must not
    // be called on the launcher thread, which would wait for itself.
    jobs_.push_back([&] {
      job();
      done.set_value();
    });
  }
  jobs_cv_.notify_all();
  finished.wait();
}

void DeployedApps::launcher_loop() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(jobs_mutex_);
      jobs_cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      // Empty here means stopping_ is set; jobs still queued at that time are run first.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

void DeployedApps::serve(const RecordedRequest& request, ReplyWriter& writer) {
  const std::string prefix = "/apps/";
  // The path must start with the prefix. "/apps/app-7/x.js" leaves "app-7/x.js", then "app-7".
  std::string id = request.path.substr(prefix.size());
  id = id.substr(0, id.find('/'));
  // A server just started needs a moment before it listens.
  int fd = -1;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    // Read anew each round, since a deploy may change the port meanwhile. With no port but a site
    // present, the wait goes on; with neither, it ends at once.
    const std::uint16_t p = port(id);
    if (p) fd = connect_loopback(p);
    if (fd >= 0 || std::chrono::steady_clock::now() > deadline || (!p && !has_site(id))) break;
    if (!writer.pause(100ms)) return;
  }
  if (fd < 0) {
    writer.reply(502, kText, "이 앱은 지금 열리지 않아요.\n");
    return;
  }
  // Limits each wait for data to 120 seconds, not the whole reply.
  timeval limit{120, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // net::write_all is true on success, unlike the write_all in write_whole, where 0 is success.
  if (net::write_all(fd, forwarded(request))) {
    char buf[16384];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      // The bytes already hold the status line and headers, so they pass unparsed. End of stream,
      // a timeout or a failed write ends the copying.
      if (n <= 0 || !writer.write(std::string_view(buf, static_cast<std::size_t>(n)))) break;
    }
  }
  ::close(fd);
  // The reply ends with the app server's connection.
  writer.close();
}

}  // namespace vornix::test
