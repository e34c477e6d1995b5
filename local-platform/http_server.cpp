#include "local-platform/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <stdexcept>

#include "base/ascii.hpp"
#include "local-platform/request_scan.hpp"
#include "net/loopback_server.hpp"
#include "platform/ports.hpp"

namespace vornix::test {

namespace {

constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 64 * 1024 * 1024;
constexpr int kIdleMs = 60'000;
// A whole request, head and body, from its first byte: a client that trickles it gives its thread
// back after this.
constexpr auto kRequestTime = std::chrono::seconds(30);

std::string reason_for(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// Reads from a connection into a buffer, giving up when the peer leaves or the server stops.
class Reader {
 public:
  Reader(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}
  std::string buf;

  // A new request begins: its time counts from its first byte (which may be in `buf` already).
  void start_request() {
    deadline_.reset();
    if (!buf.empty()) deadline_ = Clock::now() + kRequestTime;
  }

  bool more() {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    while (true) {
      // A client that sends nothing for this long gives its thread back (threads are bounded).
      int wait = kIdleMs;
      if (deadline_) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
        if (left <= 0) return false;
        wait = static_cast<int>(std::min<long long>(wait, left));
      }
      int r = ::poll(fds, 2, wait);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0 || (fds[1].revents & POLLIN)) return false;
      char chunk[16384];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      // The socket was accepted non-blocking: a wake-up with nothing to read is polled again.
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) return false;
      if (!deadline_) deadline_ = Clock::now() + kRequestTime;
      buf.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
  }
  // Position after the next CRLF at or after `from`, reading more as needed; npos on failure.
  std::size_t line_end(std::size_t from, std::size_t limit) {
    while (true) {
      auto p = buf.find("\r\n", from);
      // As long as the accept loop's look allows, whether the line came in one read or in many.
      if (p != std::string::npos) return p + 1 - from > limit ? std::string::npos : p + 2;
      if (buf.size() - from > limit || !more()) return std::string::npos;
    }
  }
  bool have(std::size_t n) {
    while (buf.size() < n)
      if (!more()) return false;
    return true;
  }

 private:
  using Clock = std::chrono::steady_clock;
  int fd_, stop_fd_;
  std::optional<Clock::time_point> deadline_;
};

enum class ParseResult { ok, closed, bad };

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 11\r\n\r\nbad request";

// Parses one request from the reader; consumed bytes leave the buffer and go to request.raw.
// `continued`: the accept loop already answered its "Expect: 100-continue".
ParseResult read_request(Reader& in, RecordedRequest& req, ReplyWriter& out, bool continued) {
  in.start_request();
  std::size_t head_end;
  while ((head_end = in.buf.find("\r\n\r\n")) == std::string::npos) {
    if (in.buf.size() > kMaxHead) return ParseResult::bad;
    if (!in.more()) return in.buf.empty() ? ParseResult::closed : ParseResult::bad;
  }
  // Too long, as the accept loop's look at it judged it, also when it came in one read.
  if (head_end + 3 > kMaxHead) return ParseResult::bad;
  head_end += 4;
  std::string_view head(in.buf.data(), head_end);
  auto first = head.find("\r\n");
  std::string_view line = head.substr(0, first);
  auto sp1 = line.find(' ');
  auto sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return ParseResult::bad;
  req.method = std::string(line.substr(0, sp1));
  req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  req.version = std::string(line.substr(sp2 + 1));
  if (req.method.empty() || req.target.empty() || !req.version.starts_with("HTTP/")) return ParseResult::bad;
  auto q = req.target.find('?');
  req.path = req.target.substr(0, q);
  req.query = q == std::string::npos ? "" : req.target.substr(q + 1);

  std::size_t pos = first + 2;
  while (pos < head_end - 2) {
    auto end = head.find("\r\n", pos);
    std::string_view h = head.substr(pos, end - pos);
    auto colon = h.find(':');
    if (colon == std::string_view::npos || colon == 0) return ParseResult::bad;
    req.headers.emplace_back(std::string(h.substr(0, colon)), std::string(trim_blanks(h.substr(colon + 1))));
    pos = end + 2;
  }

  std::size_t consumed = head_end;
  auto expect = req.header("Expect");
  if (expect && ascii_iequals(*expect, "100-continue") && !continued) out.write(kContinue);
  auto te = req.header("Transfer-Encoding");
  if (te && ascii_iequals(*te, "chunked")) {
    while (true) {
      auto size_end = in.line_end(consumed, kMaxHead);
      if (size_end == std::string::npos) return ParseResult::bad;
      const auto parsed = chunk_size(std::string_view(in.buf).substr(consumed, size_end - 2 - consumed));
      if (!parsed) return ParseResult::bad;
      const std::size_t size = *parsed;
      consumed = size_end;
      if (size == 0) {
        // Trailers, up to the empty line.
        while (true) {
          auto end = in.line_end(consumed, kMaxHead);
          if (end == std::string::npos) return ParseResult::bad;
          bool empty = end == consumed + 2;
          consumed = end;
          if (empty) break;
        }
        break;
      }
      if (size > kMaxBody - req.body.size() || !in.have(consumed + size + 2)) return ParseResult::bad;
      req.body.append(in.buf, consumed, size);
      consumed += size + 2;
    }
  } else if (auto cl = req.header("Content-Length")) {
    const auto length = content_length(*cl);
    if (!length || *length > kMaxBody || !in.have(consumed + *length)) return ParseResult::bad;
    req.body.assign(in.buf, consumed, *length);
    consumed += *length;
  }
  req.raw.assign(in.buf, 0, consumed);
  in.buf.erase(0, consumed);
  return ParseResult::ok;
}

// Listens on `port`, or on a port the system picks when it is 0; `port` becomes the port taken.
int make_listener(TestHttpServer::Family family, std::uint16_t& port) {
  const bool v6 = family == TestHttpServer::Family::ipv6;
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_storage ss{};
  socklen_t len;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    a->sin6_port = htons(port);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a->sin_port = htons(port);
    len = sizeof *a;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(fd, platform::kListenBacklog) != 0) {
    ::close(fd);
    throw std::runtime_error(std::string("cannot listen on loopback: ") + std::strerror(errno));
  }
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    ::close(fd);
    throw std::runtime_error(std::string("cannot read the listening port: ") + std::strerror(errno));
  }
  port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  return fd;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (ascii_iequals(k, name)) return v;
  return std::nullopt;
}

// ---- ReplyWriter

bool ReplyWriter::write(std::string_view bytes) {
  while (!bytes.empty()) {
    if (closed_ || stopping_) return false;
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A client that stops reading gives its thread back once it has taken nothing for a while;
      // the reply is cut, so the connection goes too.
      pollfd fds[2] = {{fd_, POLLOUT, 0}, {stop_fd_, POLLIN, 0}};
      int r = ::poll(fds, 2, static_cast<int>(net::kSendStall.count()));
      if (r < 0 && errno == EINTR) continue;
      if (r == 0) close();
      if (r <= 0 || (fds[1].revents & POLLIN)) return false;
      continue;
    }
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool ReplyWriter::head(int status, const Headers& headers, std::string_view reason) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " +
                    (reason.empty() ? reason_for(status) : std::string(reason)) + "\r\n";
  for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  out += "\r\n";
  return write(out);
}

bool ReplyWriter::reply(int status, const Headers& headers, std::string_view body) {
  Headers all = headers;
  all.emplace_back("Content-Length", std::to_string(body.size()));
  return head(status, all) && write(body);
}

bool ReplyWriter::chunked_head(int status, Headers headers) {
  headers.emplace_back("Transfer-Encoding", "chunked");
  return head(status, headers);
}

bool ReplyWriter::chunk(std::string_view piece) {
  if (piece.empty()) return true;  // an empty chunk would end the body
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  return write(size) && write(piece) && write("\r\n");
}

bool ReplyWriter::end_chunks() { return write("0\r\n\r\n"); }

bool ReplyWriter::pause(std::chrono::milliseconds d) {
  pollfd p{stop_fd_, POLLIN, 0};
  int r = ::poll(&p, 1, static_cast<int>(d.count()));
  return r == 0 && !stopping_;
}

void ReplyWriter::hold() {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  while (!closed_) {
    int r = ::poll(fds, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (fds[1].revents & POLLIN)) return;
    char sink[4096];
    ssize_t n = ::recv(fd_, sink, sizeof sink, 0);
    if (n <= 0 && !(n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))) return;
  }
}

void ReplyWriter::close() {
  if (!closed_) ::shutdown(fd_, SHUT_RDWR);
  closed_ = true;
}

// ---- TestHttpServer

TestHttpServer::TestHttpServer(Family family, std::uint16_t preferred_port) : family_(family) {
  port_ = preferred_port;
  try {
    listen_fd_ = make_listener(family, port_);
  } catch (const std::runtime_error&) {
    if (preferred_port == 0) throw;
    port_ = 0;
    listen_fd_ = make_listener(family, port_);
  }
  if (::pipe2(stop_pipe_, O_CLOEXEC) != 0 || ::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("pipe failed");
  }
  fallback_ = respond(404, {{"Content-Type", "text/plain"}}, "not found");
  acceptor_ = std::thread([this] { accept_loop(); });
}

TestHttpServer::~TestHttpServer() {
  stopping_ = true;
  (void)!::write(stop_pipe_[1], "x", 1);
  {
    std::lock_guard lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  acceptor_.join();
  for (auto& [id, t] : threads_) t.join();
  for (const Returned& r : returned_) ::close(r.fd);
  ::close(listen_fd_);
  for (int fd : {stop_pipe_[0], stop_pipe_[1], wake_pipe_[0], wake_pipe_[1]}) ::close(fd);
}

std::string TestHttpServer::origin() const {
  return std::string(family_ == Family::ipv6 ? "http://[::1]:" : "http://127.0.0.1:") + std::to_string(port_);
}

std::string TestHttpServer::url(std::string_view target) const { return origin() + std::string(target); }

void TestHttpServer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_.push_back({std::move(method), std::move(path), std::move(handler)});
}

void TestHttpServer::route_prefix(std::string method, std::string prefix, Handler handler) {
  std::lock_guard lock(mutex_);
  prefix_routes_.push_back({std::move(method), std::move(prefix), std::move(handler)});
}

void TestHttpServer::fallback(Handler handler) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(handler);
}

void TestHttpServer::after_each_request(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  after_request_ = std::move(hook);
}

std::vector<RecordedRequest> TestHttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return {requests_.begin(), requests_.end()};
}

std::size_t TestHttpServer::request_count() const {
  std::lock_guard lock(mutex_);
  return received_;
}

bool TestHttpServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return arrived_.wait_for(lock, timeout, [&] { return received_ >= n; });
}

void TestHttpServer::limit_records(std::size_t count, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  max_records_ = count;
  max_record_bytes_ = bytes;
}

bool TestHttpServer::quiet() const {
  std::lock_guard lock(mutex_);
  // The accept loop takes this lock to accept a connection and to read from one, so a connection
  // is still queued, or on the loop (with what it sent so far, or bytes it has yet to read), or
  // has its thread.
  if (threads_.size() > finished_.size() || !returned_.empty()) return false;
  std::vector<pollfd> fds{{listen_fd_, POLLIN, 0}};
  for (const auto& [fd, partial] : loop_conns_) {
    if (partial) return false;
    fds.push_back({fd, POLLIN, 0});
  }
  return ::poll(fds.data(), fds.size(), 0) == 0;
}

std::size_t TestHttpServer::live_connections() const {
  std::lock_guard lock(mutex_);
  return threads_.size() - finished_.size();
}

void TestHttpServer::record(RecordedRequest request) {
  {
    std::lock_guard lock(mutex_);
    ++received_;
    const std::size_t size = request.raw.size() + request.body.size();
    if (max_records_ > 0 && size <= max_record_bytes_) {
      requests_.push_back(std::move(request));
      kept_bytes_ += size;
    }
    while (!requests_.empty() && (requests_.size() > max_records_ || kept_bytes_ > max_record_bytes_)) {
      kept_bytes_ -= requests_.front().raw.size() + requests_.front().body.size();
      requests_.pop_front();
    }
  }
  arrived_.notify_all();
}

Handler TestHttpServer::find_handler(const RecordedRequest& request) const {
  std::lock_guard lock(mutex_);
  for (auto it = routes_.rbegin(); it != routes_.rend(); ++it)
    if ((it->method == "*" || it->method == request.method) && it->path == request.path) return it->handler;
  const Route* best = nullptr;
  for (const auto& r : prefix_routes_)
    if ((r.method == "*" || r.method == request.method) && request.path.starts_with(r.path) &&
        (!best || r.path.size() > best->path.size()))
      best = &r;
  if (best) return best->handler;
  return fallback_;
}

void TestHttpServer::join_finished_locked() {
  for (std::uint64_t id : finished_) {
    auto it = threads_.find(id);
    if (it == threads_.end()) continue;
    // It has given up the lock and is ending.
    it->second.join();
    threads_.erase(it);
  }
  finished_.clear();
}

void TestHttpServer::accept_loop() {
  using Clock = std::chrono::steady_clock;
  // A connection whose request the loop is reading, or which waits for its next one, or whose
  // whole request waits for a thread.
  struct Held {
    int fd;
    std::string buf;
    Clock::time_point deadline;  // idle until the request's first byte, then the whole request's time
    RequestScan scan;
    bool started = false;
    bool continued = false;
    bool ready = false;
  };
  std::vector<Held> held;
  const auto hold_connection = [&](int fd, std::string buf) {
    Held h{fd, std::move(buf), Clock::now() + std::chrono::milliseconds(kIdleMs)};
    held.push_back(std::move(h));
  };
  // Looks at what came so far (the lock held): whether the request is whole; answers its
  // "Expect: 100-continue" once its head is.
  const auto look = [&](Held& h) {
    if (h.buf.empty()) return;
    if (!h.started) {
      h.started = true;
      h.deadline = Clock::now() + kRequestTime;
    }
    const bool had_head = h.scan.head_end != 0;
    h.ready = request_ready(h.buf, h.scan, kMaxHead, kMaxBody);
    if (!had_head && h.scan.head_end != 0 && h.scan.expects_continue) {
      (void)!::send(h.fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      h.continued = true;
    }
    loop_conns_[h.fd] = true;
  };
  const auto drop_locked = [&](int fd) {
    loop_conns_.erase(fd);
    std::erase(open_fds_, fd);
    ::close(fd);
  };
  const int flags = ::fcntl(listen_fd_, F_GETFL);
  if (flags >= 0) ::fcntl(listen_fd_, F_SETFL, flags | O_NONBLOCK);
  std::vector<pollfd> fds;
  std::vector<std::size_t> polled;  // position in `held` of fds[3 + i]
  while (!stopping_) {
    {
      std::lock_guard lock(mutex_);
      join_finished_locked();
      for (Returned& r : returned_) {
        hold_connection(r.fd, std::move(r.received));
        loop_conns_[r.fd] = false;
        look(held.back());
      }
      returned_.clear();
      // Whole requests go to threads, the oldest first, while there are threads to be had.
      for (auto it = held.begin(); it != held.end() && threads_.size() - finished_.size() < kMaxConnections;) {
        if (!it->ready) {
          ++it;
          continue;
        }
        loop_conns_.erase(it->fd);
        const std::uint64_t id = next_id_++;
        try {
          threads_.emplace(id, std::thread([this, fd = it->fd, id, buf = std::move(it->buf),
                                            c = it->continued]() mutable { serve(fd, id, std::move(buf), c); }));
        } catch (const std::exception&) {
          drop_locked(it->fd);  // no thread to be had: the connection closes unanswered
        }
        it = held.erase(it);
      }
    }
    // A request not whole in its time, or a connection idle too long, goes; a request cut short
    // is answered 400, as far as the socket takes it now.
    const auto now = Clock::now();
    std::optional<Clock::time_point> next;
    for (auto it = held.begin(); it != held.end();) {
      if (it->ready || now < it->deadline) {
        if (!it->ready) next = next ? std::min(*next, it->deadline) : it->deadline;
        ++it;
        continue;
      }
      if (!it->buf.empty()) (void)!::send(it->fd, kBadRequest.data(), kBadRequest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      std::lock_guard lock(mutex_);
      drop_locked(it->fd);
      it = held.erase(it);
    }
    fds.assign({{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}});
    polled.clear();
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (held[i].ready) continue;
      fds.push_back({held[i].fd, POLLIN, 0});
      polled.push_back(i);
    }
    int timeout = -1;
    if (next) timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*next - now).count()) + 1;
    int r = ::poll(fds.data(), fds.size(), timeout);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 || (fds[1].revents & POLLIN)) break;
    if (fds[2].revents & POLLIN) {
      char sink[64];
      while (::read(wake_pipe_[0], sink, sizeof sink) > 0) {}
    }
    std::vector<bool> gone(held.size(), false);
    for (std::size_t k = 0; k < polled.size(); ++k) {
      if (!fds[3 + k].revents) continue;
      Held& h = held[polled[k]];
      std::lock_guard lock(mutex_);
      char chunk[16384];
      // At most a few reads per turn, so one fast sender does not keep the others waiting.
      for (int reads = 0; reads < 64 && !h.ready; ++reads) {
        ssize_t n = ::recv(h.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
          gone[polled[k]] = true;
          break;
        }
        h.buf.append(chunk, static_cast<std::size_t>(n));
        look(h);
      }
      if (gone[polled[k]]) drop_locked(h.fd);
    }
    std::size_t i = 0;
    std::erase_if(held, [&](const Held&) { return gone[i++]; });
    if (!(fds[0].revents & POLLIN)) continue;
    while (true) {
      std::unique_lock lock(mutex_);
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        const int err = errno;
        lock.unlock();  // the pause below holds no one else up
        if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
        // Out of descriptors, for one: do not spin.
        if (err != EAGAIN && err != EWOULDBLOCK) ::poll(nullptr, 0, 50);
        break;
      }
      ++connections_;
      open_fds_.push_back(fd);
      loop_conns_[fd] = false;
      hold_connection(fd, {});
    }
  }
  std::lock_guard lock(mutex_);
  for (const Held& h : held) drop_locked(h.fd);
}

void TestHttpServer::serve(int fd, std::uint64_t id, std::string received, bool continued) {
  Reader in(fd, stop_pipe_[0]);
  in.buf = std::move(received);
  bool keep = false;
  try {
    ReplyWriter out(fd, stopping_, stop_pipe_[0]);
    RecordedRequest req;
    const auto parsed = read_request(in, req, out, continued);
    if (parsed == ParseResult::bad) out.reply(400, {{"Connection", "close"}}, "bad request");
    if (parsed == ParseResult::ok) {
      record(req);
      Handler handler = find_handler(req);
      handler(req, out);
      std::function<void()> after;
      {
        std::lock_guard lock(mutex_);
        after = after_request_;
      }
      if (after) after();
      auto connection = req.header("Connection");
      keep = !out.closed() && !(connection && ascii_iequals(*connection, "close"));
    }
  } catch (...) {
    // A handler that throws ends its connection; the test sees the cut.
    keep = false;
  }
  std::lock_guard lock(mutex_);
  // Kept alive, the connection goes back to the loop to wait for its next request without a thread.
  if (keep && !stopping_) {
    returned_.push_back({fd, std::move(in.buf)});
  } else {
    std::erase(open_fds_, fd);
    ::close(fd);
  }
  finished_.push_back(id);
  (void)!::write(wake_pipe_[1], "x", 1);
}

// ---- ready-made handlers

Handler respond(int status, Headers headers, std::string body) {
  return [=](const RecordedRequest&, ReplyWriter& w) { w.reply(status, headers, body); };
}

Handler redirect(int status, std::string location) {
  return respond(status, {{"Location", std::move(location)}}, {});
}

Handler respond_chunked(std::vector<std::string> pieces, std::chrono::milliseconds gap, int status, Headers headers) {
  return [=](const RecordedRequest&, ReplyWriter& w) {
    if (!w.chunked_head(status, headers)) return;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0 && gap.count() > 0 && !w.pause(gap)) return;
      if (!w.chunk(pieces[i])) return;
    }
    w.end_chunks();
  };
}

Handler respond_sse(std::vector<std::string> events, std::chrono::milliseconds gap) {
  return respond_chunked(std::move(events), gap, 200,
                         {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}});
}

Handler stall_after(std::string partial_body, std::size_t content_length, int status, Headers headers) {
  return [=](const RecordedRequest&, ReplyWriter& w) {
    Headers all = headers;
    all.emplace_back("Content-Length", std::to_string(content_length));
    if (w.head(status, all) && w.write(partial_body)) w.hold();
    w.close();
  };
}

Handler cut_after(std::string partial_body, std::size_t content_length, int status) {
  return [=](const RecordedRequest&, ReplyWriter& w) {
    if (w.head(status, {{"Content-Length", std::to_string(content_length)}})) w.write(partial_body);
    w.close();
  };
}

Handler never_answer() {
  return [](const RecordedRequest&, ReplyWriter& w) {
    w.hold();
    w.close();
  };
}

Handler respond_endless(std::string piece, Headers headers, std::atomic<std::size_t>* sent) {
  return [=](const RecordedRequest&, ReplyWriter& w) {
    if (!w.chunked_head(200, headers)) return;
    while (w.chunk(piece)) {
      if (sent) *sent += piece.size();
    }
    w.close();
  };
}

// ---- BlackHole

BlackHole::BlackHole() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(listen_fd_, 0) != 0)
    throw std::runtime_error("cannot listen on loopback");
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // Fill the accept queue; connections beyond it get their handshakes dropped.
  for (int i = 0; i < 8; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), len);
    fillers_.push_back(fd);
  }
}

BlackHole::~BlackHole() {
  for (int fd : fillers_) ::close(fd);
  ::close(listen_fd_);
}

std::uint16_t closed_loopback_port() {
  // Deliberately left open: the port stays ours until the process ends. Each call has a port of
  // its own, so a page showing one refused address is not mistaken for the next one's.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("cannot bind on loopback");
  return static_cast<std::uint16_t>(ntohs(a.sin_port));
}

std::uint16_t free_loopback_port() {
  unsigned low = 32768, high = 60999;
  if (std::FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(range, "%u %u", &low, &high) != 2) low = 32768;
    std::fclose(range);
  }
  constexpr unsigned kFirst = 10000, kEnd = 20000;
  const unsigned end = std::min(kEnd, low);
  std::mt19937 pick(std::random_device{}());
  for (int tries = 0; end > kFirst && tries < 1000; ++tries) {
    const auto port = static_cast<std::uint16_t>(kFirst + pick() % (end - kFirst));
    try {
      TestHttpServer probe(TestHttpServer::Family::ipv4, port);
      if (probe.port() == port) return port;
    } catch (const std::runtime_error&) {
    }
  }
  // A machine that hands out ports from the whole range: one the system picks.
  TestHttpServer probe;
  return probe.port();
}

}  // namespace vornix::test
