#include "net/loopback_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "base/pool.hpp"
#include "base/utf8.hpp"

namespace vornix::net {

std::optional<std::pair<std::string, std::string>> parse_header_line(std::string_view line) {
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair{std::string(utf8::trim(line.substr(0, colon))), std::string(utf8::trim(line.substr(colon + 1)))};
}

ServerRequest parse_request_head(std::string_view raw_head) {
  const std::string head = utf8::decode_lossy(raw_head);
  std::string_view rest = head;
  ServerRequest request;
  bool first = true;
  while (true) {
    auto end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    if (first) {
      // Words at single spaces: method, target; the protocol word is not looked at.
      auto sp = line.find(' ');
      request.method = std::string(line.substr(0, sp));
      if (sp != std::string_view::npos) {
        std::string_view after = line.substr(sp + 1);
        request.target = std::string(after.substr(0, after.find(' ')));
      }
      first = false;
    } else if (auto pair = parse_header_line(line)) {
      request.headers.push_back(std::move(*pair));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  return request;
}

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

namespace {

// Bytes received, 0 at the end of the stream, -1 on error (errno set).
ssize_t receive(int fd, char* buf, std::size_t size) {
  ssize_t n;
  do n = ::recv(fd, buf, size, 0);
  while (n < 0 && errno == EINTR);
  return n;
}

bool is_shutdown_error(int err) { return err == ECONNRESET || err == EPIPE || err == ESHUTDOWN || err == ENOTCONN; }

}  // namespace

std::optional<ServerRequest> read_request(int fd, const RequestLimits& limits) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limits.receive_timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limits.receive_timeout.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return std::nullopt;

  std::string buffer;
  std::vector<char> chunk(limits.read_size);
  std::size_t head_end = std::string::npos;
  std::size_t searched = 0;
  while (true) {
    ssize_t n = receive(fd, chunk.data(), chunk.size());
    if (n <= 0) return std::nullopt;
    buffer.append(chunk.data(), static_cast<std::size_t>(n));
    if (buffer.size() >= 4) {
      // Only the new bytes (and the three before them) can complete the blank line.
      head_end = buffer.find("\r\n\r\n", searched);
      if (head_end != std::string::npos) break;
      searched = buffer.size() - 3;
      if (buffer.size() > limits.max_head) return std::nullopt;
    }
  }
  ServerRequest request = parse_request_head(std::string_view(buffer).substr(0, head_end));
  std::string body = buffer.substr(head_end + 4);

  std::uint64_t length = 0;
  if (auto v = find_header(request.headers, "content-length")) length = parse_content_length(*v).value_or(0);
  if (length > limits.max_body) return std::nullopt;

  while (body.size() < length) {
    ssize_t n = receive(fd, chunk.data(), chunk.size());
    if (n == 0 || (n < 0 && is_shutdown_error(errno))) break;
    if (n < 0) return std::nullopt;
    body.append(chunk.data(), static_cast<std::size_t>(n));
  }
  if (body.size() > length) body.resize(static_cast<std::size_t>(length));
  request.body = std::move(body);
  return request;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool write_reply(int fd, int status, std::string_view content_type, std::string_view body, std::string_view reason) {
  std::string_view phrase = reason_phrase(status);
  if (phrase.empty()) phrase = reason;
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(phrase) + "\r\n";
  out += "Content-Type: " + std::string(content_type) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += body;
  return write_all(fd, out);
}

void reset_connection(UniqueFd connection) {
  linger lg{1, 0};
  ::setsockopt(connection.get(), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
}

namespace {

// The accept loop's own state; the pool's jobs report back through `wake` when they end.
struct ServeState {
  UniqueFd listener;
  UniqueFd wake;  // eventfd
  std::function<void(UniqueFd)> serve;
  ServeLimits limits;
  std::atomic<std::size_t> serving{0};
  ThreadPool pool;

  ServeState(UniqueFd l, UniqueFd w, std::function<void(UniqueFd)> s, ServeLimits lim)
      : listener(std::move(l)), wake(std::move(w)), serve(std::move(s)), limits(lim),
        pool(2, std::max<std::size_t>(lim.max_serving, 1), lim.keep_idle) {}
};

struct Waiting {
  UniqueFd fd;
  std::chrono::steady_clock::time_point since;
};

void hand_over(const std::shared_ptr<ServeState>& state, UniqueFd fd) {
  state->serving.fetch_add(1);
  auto conn = std::make_shared<UniqueFd>(std::move(fd));
  // However the job ends, its slot is given back and the loop told.
  auto done = [state] {
    state->serving.fetch_sub(1);
    const std::uint64_t one = 1;
    ssize_t n = ::write(state->wake.get(), &one, sizeof one);
    (void)n;
  };
  try {
    state->pool.post([state, conn, done] {
      try {
        state->serve(std::move(*conn));
      } catch (...) {
      }
      done();
    });
  } catch (...) {
    done();  // no thread for it: the connection closes unanswered
  }
}

void accept_loop(const std::shared_ptr<ServeState>& state) {
  using Clock = std::chrono::steady_clock;
  const ServeLimits& limits = state->limits;
  std::deque<Waiting> waiting;  // oldest first
  std::vector<pollfd> fds;
  while (true) {
    const auto now = Clock::now();
    while (!waiting.empty() && now - waiting.front().since >= limits.max_wait) waiting.pop_front();
    const bool room = state->serving.load() < limits.max_serving;
    fds.clear();
    fds.push_back({state->listener.get(), POLLIN, 0});
    fds.push_back({state->wake.get(), POLLIN, 0});
    // Without a free thread the waiting ones are not looked at, so their bytes do not spin the loop.
    if (room)
      for (const auto& w : waiting) fds.push_back({w.fd.get(), POLLIN, 0});
    int timeout = -1;
    if (!waiting.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(waiting.front().since + limits.max_wait - now);
      timeout = static_cast<int>(std::clamp<long long>(left.count() + 1, 1, 60'000));
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (fds[1].revents) {
      std::uint64_t count = 0;
      ssize_t n = ::read(state->wake.get(), &count, sizeof count);
      (void)n;
    }
    // Connections with something to read go to threads, in the order they were accepted.
    if (room) {
      std::size_t i = 2;
      for (auto it = waiting.begin(); it != waiting.end(); ++i) {
        if (fds[i].revents && state->serving.load() < limits.max_serving) {
          hand_over(state, std::move(it->fd));
          it = waiting.erase(it);
        } else {
          ++it;
        }
      }
    }
    if (!fds[0].revents) continue;
    while (true) {
      sockaddr_storage peer{};
      socklen_t len = sizeof peer;
      int fd = ::accept4(state->listener.get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        break;
      }
      UniqueFd conn(fd);
      if (peer.ss_family != AF_INET && peer.ss_family != AF_INET6) continue;
      // Full: the connection that has waited longest gives way.
      if (waiting.size() >= std::max<std::size_t>(limits.max_waiting, 1)) waiting.pop_front();
      waiting.push_back({std::move(conn), Clock::now()});
    }
  }
}

}  // namespace

Result<void> serve_connections(UniqueFd listener, std::function<void(UniqueFd connection)> serve, ServeLimits limits) {
  // The listener never blocks the loop: it drains every pending connection, then polls again.
  const int flags = ::fcntl(listener.get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return fail(std::string("cannot set up the server: ") + std::strerror(errno));
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return fail(std::string("cannot set up the server: ") + std::strerror(errno));
  std::shared_ptr<ServeState> state;
  try {
    // The state lives as long as the accept loop, that is for the rest of the program.
    state = std::make_shared<ServeState>(std::move(listener), std::move(wake), std::move(serve), limits);
    std::thread([state] { accept_loop(state); }).detach();
  } catch (const std::exception& e) {
    return fail(std::string("cannot start the server thread: ") + e.what());
  }
  return {};
}

}  // namespace vornix::net
