#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/pool.hpp"

namespace vornix::shell {
namespace {

constexpr std::string_view kMagic{"VXH1\0", 5};
constexpr std::size_t kMaxHandover = 1 << 20;
constexpr int kIoTimeoutMs = 2000;

bool fill_address(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == getuid();
}

bool wait_fd(int fd, short events, int timeout_ms) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    if (!wait_fd(fd, POLLOUT, kIoTimeoutMs)) return false;
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer closes its side (or the limit / time-out).
std::optional<std::string> read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    if (!wait_fd(fd, POLLIN, kIoTimeoutMs)) return std::nullopt;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > kMaxHandover) return std::nullopt;
  }
}

// Hands over to a running instance. False when none answers (no socket, stale socket, another
// user's socket).
bool try_hand_over(const std::string& path, const Handover& self) {
  sockaddr_un addr;
  if (!fill_address(path, addr)) return false;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && same_user(fd) &&
            write_all(fd, encode_handover(self)) && shutdown(fd, SHUT_WR) == 0;
  if (ok) {
    // The running instance answers "1" once it has taken the handover.
    char ack = 0;
    ok = wait_fd(fd, POLLIN, kIoTimeoutMs) && recv(fd, &ack, 1, 0) == 1 && ack == '1';
  }
  close(fd);
  return ok;
}

}  // namespace

std::string encode_handover(const Handover& h) {
  std::string out(kMagic);
  out += h.cwd;
  out.push_back('\0');
  for (const auto& a : h.args) {
    out += a;
    out.push_back('\0');
  }
  return out;
}

std::optional<Handover> decode_handover(std::string_view bytes) {
  if (bytes.substr(0, kMagic.size()) != kMagic) return std::nullopt;
  bytes.remove_prefix(kMagic.size());
  std::vector<std::string> fields;
  while (!bytes.empty()) {
    auto nul = bytes.find('\0');
    if (nul == std::string_view::npos) return std::nullopt;  // every field ends with NUL
    fields.emplace_back(bytes.substr(0, nul));
    bytes.remove_prefix(nul + 1);
  }
  if (fields.empty()) return std::nullopt;
  Handover h;
  h.cwd = std::move(fields.front());
  h.args.assign(std::make_move_iterator(fields.begin() + 1), std::make_move_iterator(fields.end()));
  return h;
}

std::string single_instance_socket_path(const std::string& identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    std::string p = std::string(runtime) + "/" + identifier + ".sock";
    if (p.size() < sizeof(sockaddr_un::sun_path)) return p;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  std::string p = dir + "/" + identifier + "-" + std::to_string(getuid()) + ".sock";
  if (p.size() >= sizeof(sockaddr_un::sun_path)) p = "/tmp/" + identifier + "-" + std::to_string(getuid()) + ".sock";
  return p;
}

SingleInstance::~SingleInstance() {
  // The listener thread holds a copy of the fd; the socket file is left to the next start,
  // which finds it stale and replaces it.
}

Result<std::pair<SingleInstance::Outcome, std::unique_ptr<SingleInstance>>> SingleInstance::acquire(
    const std::string& path, const Handover& self, Callback on_handover) {
  sockaddr_un addr;
  if (!fill_address(path, addr)) return fail("single-instance socket path too long");
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (try_hand_over(path, self)) return std::make_pair(Outcome::HandedOver, std::unique_ptr<SingleInstance>());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::string("socket: ") + std::strerror(errno));
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      chmod(path.c_str(), 0600);
      if (listen(fd, 16) != 0) {
        int e = errno;
        close(fd);
        return fail(std::string("listen: ") + std::strerror(e));
      }
      std::unique_ptr<SingleInstance> me(new SingleInstance());
      me->fd_ = fd;
      me->path_ = path;
      me->callback_ = std::move(on_handover);
      SingleInstance* raw = me.get();
      spawn_thread([raw] { raw->serve(); });
      return std::make_pair(Outcome::Primary, std::move(me));
    }
    int e = errno;
    close(fd);
    if (e != EADDRINUSE) return fail(std::string("bind: ") + std::strerror(e));
    // A socket file that nobody answers on: left by an instance that ended. Replace it, but
    // only when it belongs to us.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == getuid()) {
      if (!try_hand_over(path, self)) unlink(path.c_str());
      else return std::make_pair(Outcome::HandedOver, std::unique_ptr<SingleInstance>());
    } else {
      return fail("single-instance socket path is taken: " + path);
    }
  }
  return fail("single-instance socket busy");
}

void SingleInstance::serve() {
  for (;;) {
    int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        poll(nullptr, 0, 100);
        continue;
      }
      return;
    }
    if (same_user(client)) {
      if (auto bytes = read_all(client)) {
        if (auto handover = decode_handover(*bytes)) {
          write_all(client, "1");
          if (callback_) callback_(std::move(*handover));
        }
      }
    }
    close(client);
  }
}

}  // namespace vornix::shell
