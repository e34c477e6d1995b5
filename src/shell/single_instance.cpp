#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <system_error>

#include "platform/folders.hpp"
#include "platform/send_all.hpp"

namespace vornix::shell {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kMagic{"VXH1\0", 5};
constexpr std::size_t kMaxHandover = 1 << 20;
// A later start waits this long for the running instance to take its handover (connecting,
// sending, the answer). A handover is a few hundred bytes between two processes of one machine.
constexpr auto kAnswerWait = std::chrono::seconds(5);
// The running instance gives each client this long from its connection to its last byte.
constexpr auto kClientDeadline = std::chrono::seconds(5);
// Connections served at once; a newer one pushes out the oldest, so a pile of idle connections
// cannot shut out a real start.
constexpr std::size_t kMaxClients = 32;
constexpr int kBacklog = 64;

std::string errno_text(int e) { return std::strerror(e); }

int ms_until(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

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

bool wait_fd(int fd, short events, Clock::time_point deadline) {
  pollfd p{fd, events, 0};
  for (;;) {
    int r = poll(&p, 1, ms_until(deadline));
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

// What a later start found on the socket.
enum class Reach { handed_over, no_socket, refused, no_answer, other_user, failed };

struct Attempt {
  Reach reach;
  int error = 0;  // with `failed`
};

Attempt try_hand_over(const sockaddr_un& addr, const Handover& self, Clock::time_point deadline) {
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return {Reach::failed, errno};
  // A listener whose queue is full keeps connect waiting; the send time-out bounds that wait.
  const int ms = std::max(ms_until(deadline), 1);
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int e = errno;
    if (e == ENOENT) return {Reach::no_socket};
    if (e == ECONNREFUSED) return {Reach::refused};
    if (e == EAGAIN || e == EINTR || e == ETIMEDOUT) return {Reach::no_answer};
    return {Reach::failed, e};
  }
  if (!same_user(fd.get())) return {Reach::other_user};
  if (!platform::send_all(fd.get(), encode_handover(self), [&] { return ms_until(deadline); }) ||
      shutdown(fd.get(), SHUT_WR) != 0)
    return {Reach::no_answer};
  // The running instance answers "1" once it has taken the handover; closing without it means
  // it did not take it.
  char ack = 0;
  for (;;) {
    if (!wait_fd(fd.get(), POLLIN, deadline)) return {Reach::no_answer};
    ssize_t n = recv(fd.get(), &ack, 1, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return {n == 1 && ack == '1' ? Reach::handed_over : Reach::no_answer};
  }
}

// Becoming the running instance (checking, replacing a dead socket, binding, listening) happens
// under a lock on a file beside the socket, so that two starts never both replace it. An empty
// descriptor means the lock stayed taken until the deadline.
Result<UniqueFd> take_start_lock(const std::string& file, Clock::time_point deadline) {
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail("single-instance lock " + file + ": " + errno_text(errno));
  struct stat st;
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid())
    return fail("single-instance lock is not ours: " + file);
  for (;;) {
    if (flock(fd.get(), LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno != EWOULDBLOCK && errno != EINTR) return fail("single-instance lock " + file + ": " + errno_text(errno));
    if (Clock::now() >= deadline) return UniqueFd();
    poll(nullptr, 0, 10);
  }
}

enum class ReadState { more, done, failed };

// Reads what a client has sent so far without waiting.
ReadState read_available(int fd, std::string& into) {
  char buf[4096];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return ReadState::done;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN ? ReadState::more : ReadState::failed;
    }
    into.append(buf, static_cast<std::size_t>(n));
    if (into.size() > kMaxHandover) return ReadState::failed;
  }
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

std::string single_instance_socket_path(const std::string& identifier, const Settings& settings) {
  if (const auto& runtime = settings.xdg_runtime_dir; runtime && !runtime->empty()) {
    std::string p = *runtime + "/" + identifier + ".sock";
    if (p.size() < sizeof(sockaddr_un::sun_path)) return p;
  }
  std::string p = platform::temp_dir(settings).string() + "/" + identifier + "-" + std::to_string(getuid()) + ".sock";
  if (p.size() >= sizeof(sockaddr_un::sun_path)) p = "/tmp/" + identifier + "-" + std::to_string(getuid()) + ".sock";
  return p;
}

SingleInstance::~SingleInstance() {
  // The socket file stays: the next start finds nothing listening on it and replaces it.
  if (listener_.joinable()) {
    char stop = 1;
    (void)!::write(stop_write_.get(), &stop, 1);
    listener_.join();
  }
}

Result<std::pair<SingleInstance::Outcome, std::unique_ptr<SingleInstance>>> SingleInstance::acquire(
    const std::string& path, const Handover& self, Callback on_handover) {
  using Acquired = std::pair<Outcome, std::unique_ptr<SingleInstance>>;
  sockaddr_un addr;
  if (!fill_address(path, addr)) return fail("single-instance socket path too long");
  const auto deadline = Clock::now() + kAnswerWait;

  // Settles the outcome of a hand-over attempt; nullopt when nothing listens on the socket.
  auto settled = [&](const Attempt& a) -> std::optional<Result<Acquired>> {
    switch (a.reach) {
      case Reach::handed_over: return Acquired{Outcome::HandedOver, nullptr};
      case Reach::no_answer: return Acquired{Outcome::NoAnswer, nullptr};
      case Reach::other_user: return fail("single-instance socket belongs to another user: " + path);
      case Reach::failed: return fail("single-instance socket " + path + ": " + errno_text(a.error));
      case Reach::no_socket:
      case Reach::refused: return std::nullopt;
    }
    return std::nullopt;
  };

  if (auto done = settled(try_hand_over(addr, self, deadline))) return std::move(*done);

  auto lock = take_start_lock(path + ".lock", deadline);
  if (!lock) return fail(lock.error());
  if (!*lock) return Acquired{Outcome::NoAnswer, nullptr};
  // Another start may have become the running instance while this one waited for the lock.
  const Attempt again = try_hand_over(addr, self, deadline);
  if (auto done = settled(again)) return std::move(*done);
  if (again.reach == Reach::refused) {
    // A socket file that nobody listens on: left by an instance that ended. Replace it, but only
    // when it is a socket of ours.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != getuid())
      return fail("single-instance socket path is taken: " + path);
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
      return fail("single-instance socket " + path + ": " + errno_text(errno));
  }

  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fail("socket: " + errno_text(errno));
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail("bind: " + errno_text(errno));
  chmod(path.c_str(), 0600);
  if (listen(fd.get(), kBacklog) != 0) return fail("listen: " + errno_text(errno));

  int stop[2];
  if (pipe2(stop, O_CLOEXEC | O_NONBLOCK) != 0) return fail("pipe: " + errno_text(errno));
  std::unique_ptr<SingleInstance> me(new SingleInstance());
  me->listen_fd_ = std::move(fd);
  me->stop_read_.reset(stop[0]);
  me->stop_write_.reset(stop[1]);
  me->callback_ = std::move(on_handover);
  try {
    me->listener_ = std::thread([raw = me.get()] {
      try {
        raw->serve();
      } catch (...) {
        // Later starts then find no answer and say so; this instance runs on.
      }
    });
  } catch (const std::system_error& e) {
    return fail(std::string("single-instance listener: ") + e.what());
  }
  return Acquired{Outcome::Primary, std::move(me)};
}

void SingleInstance::serve() {
  struct Client {
    UniqueFd fd;
    std::string bytes;
    Clock::time_point deadline;
  };
  std::deque<Client> clients;  // oldest first
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    fds.push_back({stop_read_.get(), POLLIN, 0});
    fds.push_back({listen_fd_.get(), POLLIN, 0});
    int timeout = -1;
    for (const auto& c : clients) {
      fds.push_back({c.fd.get(), POLLIN, 0});
      const int left = ms_until(c.deadline);
      if (timeout < 0 || left < timeout) timeout = left;
    }
    if (poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno != EINTR) poll(nullptr, 0, 100);
      continue;
    }
    if (fds[0].revents != 0) return;

    const auto now = Clock::now();
    std::deque<Client> open;
    for (std::size_t i = 0; i < clients.size(); ++i) {
      Client& c = clients[i];
      ReadState state = fds[i + 2].revents != 0 ? read_available(c.fd.get(), c.bytes) : ReadState::more;
      if (state == ReadState::done) {
        if (auto handover = decode_handover(c.bytes)) {
          (void)!send(c.fd.get(), "1", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
          c.fd.reset();
          try {
            if (callback_) callback_(std::move(*handover));
          } catch (...) {
          }
        }
      } else if (state == ReadState::more && now < c.deadline) {
        open.push_back(std::move(c));
      }
    }
    clients = std::move(open);

    if (fds[1].revents != 0) {
      for (;;) {
        UniqueFd client(accept4(listen_fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!client) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // Out of descriptors: give up the oldest connection, or wait a little if there is none.
            if (!clients.empty()) clients.pop_front();
            else poll(nullptr, 0, 100);
          }
          break;  // EAGAIN: all taken
        }
        if (!same_user(client.get())) continue;
        if (clients.size() >= kMaxClients) clients.pop_front();
        clients.push_back(Client{std::move(client), {}, Clock::now() + kClientDeadline});
      }
    }
  }
}

}  // namespace vornix::shell
