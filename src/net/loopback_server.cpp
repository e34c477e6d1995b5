#include "net/loopback_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/pool.hpp"
#include "base/utf8.hpp"
#include "platform/send_all.hpp"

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

bool head_complete(std::string_view received) { return received.find("\r\n\r\n") != std::string_view::npos; }

std::optional<ServerRequest> read_request(int fd, const RequestLimits& limits, std::string received) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limits.receive_timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limits.receive_timeout.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return std::nullopt;

  using Clock = std::chrono::steady_clock;
  std::string buffer = std::move(received);
  std::vector<char> chunk(limits.read_size);
  std::size_t head_end = buffer.find("\r\n\r\n");
  std::size_t searched = buffer.size() >= 3 ? buffer.size() - 3 : 0;
  // The head's time counts from its first byte, however slowly the bytes come.
  std::optional<Clock::time_point> head_deadline;
  if (!buffer.empty()) head_deadline = Clock::now() + limits.head_time;
  // Whether bytes came before the deadline and within the receive time-out.
  const auto readable_before = [&](Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r;
    do r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), limits.receive_timeout.count())));
    while (r < 0 && errno == EINTR);
    return r > 0;
  };
  while (head_end == std::string::npos) {
    if (buffer.size() > limits.max_head) return std::nullopt;
    if (head_deadline && !readable_before(*head_deadline)) return std::nullopt;
    ssize_t n = receive(fd, chunk.data(), chunk.size());
    if (n <= 0) return std::nullopt;
    if (!head_deadline) head_deadline = Clock::now() + limits.head_time;
    buffer.append(chunk.data(), static_cast<std::size_t>(n));
    // Only the new bytes (and the three before them) can complete the blank line.
    head_end = buffer.find("\r\n\r\n", searched);
    if (buffer.size() >= 3) searched = buffer.size() - 3;
  }
  ServerRequest request = parse_request_head(std::string_view(buffer).substr(0, head_end));
  std::string body = buffer.substr(head_end + 4);

  std::uint64_t length = 0;
  if (auto v = find_header(request.headers, "content-length")) length = parse_content_length(*v).value_or(0);
  if (length > limits.max_body) return std::nullopt;

  // However slowly the body comes, it holds the thread no longer than its limit.
  const auto body_deadline = Clock::now() + limits.body_time;
  while (body.size() < length) {
    if (!readable_before(body_deadline)) return std::nullopt;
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
  // A client that stops reading does not hold the writer for longer than the stall limit.
  return platform::send_all(fd, bytes, [] { return static_cast<int>(kSendStall.count()); });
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

using Clock = std::chrono::steady_clock;

// A reply a thread made, on its way back to the loop; none closes the connection.
struct Made {
  UniqueFd fd;
  std::optional<LoopReply> reply;
};

// The accept loop's own state; the pool's jobs report back through `wake` when they end.
struct ServeState {
  UniqueFd listener;
  UniqueFd wake;  // eventfd
  UniqueFd events;  // epoll: only connections with something to do wake the loop, however many wait
  ServeConnection serve;
  MakeReply make_reply;  // instead of `serve`
  AnswerAtOnce answer_at_once;
  ServeLimits limits;
  std::atomic<std::size_t> serving{0};
  std::mutex made_mutex;
  std::vector<Made> made;
  ThreadPool pool;

  ServeState(UniqueFd l, UniqueFd w, UniqueFd e, ServeConnection s, MakeReply m, AnswerAtOnce a, ServeLimits lim)
      : listener(std::move(l)), wake(std::move(w)), events(std::move(e)), serve(std::move(s)), make_reply(std::move(m)),
        answer_at_once(std::move(a)), limits(lim), pool(2, std::max<std::size_t>(lim.max_serving, 1), lim.keep_idle) {}
};

// An accepted connection whose head the loop is reading, that waits for a thread, or whose reply
// the loop is sending.
struct Waiting {
  UniqueFd fd;
  Clock::time_point since;
  Clock::time_point heard;  // accepted, or the last byte the client sent or took
  std::optional<Clock::time_point> first_byte;
  std::string received;
  bool head_done = false;  // complete or too long: ready for a thread
  bool writing = false;    // `reply` goes out from `sent` on, then `file` from `file_at` up to `file_end`
  std::string reply;
  std::size_t sent = 0;
  UniqueFd file;
  std::uint64_t file_at = 0;
  std::uint64_t file_end = 0;
  std::vector<ReplyPiece> more;  // then these, from `next_piece` on
  std::size_t next_piece = 0;
  bool copy_file = false;  // its file system cannot hand pages to a socket: read, then send
  std::uint32_t watched = 0;  // the events the loop's epoll set waits for on it
  bool done = false;          // to be closed at the end of this turn

  Waiting(UniqueFd f, Clock::time_point now) : fd(std::move(f)), since(now), heard(now) {}

  bool waits_for_thread() const { return head_done && !writing; }
  bool all_sent() const { return sent >= reply.size() && (!file || file_at >= file_end) && next_piece >= more.size(); }
  Clock::time_point deadline(const ServeLimits& limits) const {
    if (writing) return heard + limits.send_stall;
    auto end = since + limits.max_wait;
    if (first_byte && !head_done) end = std::min(end, *first_byte + limits.head_time);
    return end;
  }
};

void hand_over(const std::shared_ptr<ServeState>& state, Waiting& w) {
  if (!state->make_reply) {
    // The threads read and write blocking, with their own time limits; a send gives up once the
    // client has taken nothing for the stall limit.
    const int flags = ::fcntl(w.fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(w.fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    const auto stall = state->limits.send_stall.count();
    timeval tv{static_cast<time_t>(stall / 1000), static_cast<suseconds_t>((stall % 1000) * 1000)};
    ::setsockopt(w.fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  }
  state->serving.fetch_add(1);
  auto conn = std::make_shared<std::pair<UniqueFd, std::string>>(std::move(w.fd), std::move(w.received));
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
        if (state->make_reply) {
          std::optional<LoopReply> reply;
          try {
            reply = state->make_reply(std::move(conn->second));
          } catch (...) {
            // Out of memory while making it: the connection closes unanswered.
          }
          std::lock_guard lock(state->made_mutex);
          state->made.push_back({std::move(conn->first), std::move(reply)});
        } else {
          state->serve(std::move(conn->first), std::move(conn->second));
        }
      } catch (...) {
      }
      done();
    });
  } catch (...) {
    done();  // no thread for it: the connection closes unanswered
  }
}

// Reads what has arrived of a head without blocking; false when the connection is to be closed
// (its peer closed or failed before the head was complete).
bool read_head_bytes(Waiting& w, const ServeLimits& limits) {
  char chunk[8192];
  while (!w.head_done) {
    const std::size_t want = std::min(sizeof chunk, limits.max_head + 1 - w.received.size());
    ssize_t n = ::recv(w.fd.get(), chunk, want, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    if (n == 0) return false;
    w.heard = Clock::now();
    if (!w.first_byte) w.first_byte = w.heard;
    const std::size_t searched = w.received.size() >= 3 ? w.received.size() - 3 : 0;
    w.received.append(chunk, static_cast<std::size_t>(n));
    w.head_done = w.received.find("\r\n\r\n", searched) != std::string::npos || w.received.size() > limits.max_head;
  }
  return true;
}

// sendfile has no MSG_NOSIGNAL: a peer gone mid-file raises SIGPIPE at the sending thread, which
// would end a program that does not ignore it. The server's threads keep it blocked, and the loop
// takes back the one a send raised, so it never stays pending.
void drop_pending_sigpipe() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  const timespec none{0, 0};
  while (::sigtimedwait(&pipe, nullptr, &none) == SIGPIPE) {}
}

// At most this much goes to one connection per turn of the loop, so the others get theirs.
constexpr std::size_t kTurnBytes = 4 << 20;
// A file that cannot be handed to the socket goes through a buffer of this size.
constexpr std::size_t kCopyPiece = 64 * 1024;

// Sends what the socket takes now of a reply sent from the loop; false once the connection is done
// with (all sent, the peer went away, or the file ended early).
bool send_reply_bytes(Waiting& w) {
  std::size_t turn = 0;
  while (turn < kTurnBytes) {
    const bool file_left = w.file && w.file_at < w.file_end;
    if (w.sent < w.reply.size()) {
      // The head goes out on its own, not corked with the file after it: together they left in
      // fewer, larger segments on loopback, which cost the reading client 6-18 % more CPU per MiB.
      // Text between two parts of the file waits for the part after it.
      const bool cork = w.next_piece > 0 && (file_left || w.next_piece < w.more.size());
      const int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (cork ? MSG_MORE : 0);
      ssize_t n = ::send(w.fd.get(), w.reply.data() + w.sent, w.reply.size() - w.sent, flags);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
      w.sent += static_cast<std::size_t>(n);
      turn += static_cast<std::size_t>(n);
      w.heard = Clock::now();
      continue;
    }
    if (!file_left) {
      if (w.next_piece >= w.more.size()) return false;
      ReplyPiece& piece = w.more[w.next_piece++];
      w.reply = std::move(piece.bytes);
      w.sent = 0;
      w.file_at = piece.offset;
      w.file_end = piece.end;
      continue;
    }
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(w.file_end - w.file_at, kTurnBytes - turn));
    if (!w.copy_file) {
      off_t offset = static_cast<off_t>(w.file_at);
      ssize_t n = ::sendfile(w.fd.get(), w.file.get(), &offset, want);
      if (n > 0) {
        w.file_at += static_cast<std::uint64_t>(n);
        turn += static_cast<std::size_t>(n);
        w.heard = Clock::now();
        continue;
      }
      if (n == 0) return false;  // shrunk while being sent
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
      if (errno == EPIPE) {
        drop_pending_sigpipe();
        return false;
      }
      if (errno != EINVAL && errno != ENOSYS) return false;
      w.copy_file = true;
    }
    w.reply.resize(std::min(want, kCopyPiece));
    ssize_t n = ::pread(w.file.get(), w.reply.data(), w.reply.size(), static_cast<off_t>(w.file_at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    w.reply.resize(static_cast<std::size_t>(n));
    w.sent = 0;
    w.file_at += static_cast<std::uint64_t>(n);
  }
  return true;
}

// The connection sends `reply` from now on.
void start_reply(Waiting& w, LoopReply reply) {
  w.head_done = w.writing = true;
  w.reply = std::move(reply.bytes);
  w.sent = 0;
  w.file = std::move(reply.file);
  w.file_at = reply.offset;
  w.file_end = reply.end;
  w.more = std::move(reply.more);
  w.next_piece = 0;
}

// A head just completed: answered here when the server can, else left for a thread. False once
// the connection is done with.
bool answer_on_loop(const ServeState& state, Waiting& w) {
  if (!w.head_done || !state.answer_at_once) return true;
  std::optional<LoopReply> reply;
  try {
    reply = state.answer_at_once(w.received);
  } catch (...) {
    // Out of memory: the thread's way still answers it.
  }
  if (!reply) return true;
  w.received.clear();
  start_reply(w, std::move(*reply));
  return send_reply_bytes(w);
}

// Has the loop's epoll set wait for what the connection needs next: its head's bytes, room for its
// reply, or nothing while it waits for a thread (which then owns it). False when the set cannot
// take it, and the connection is to be closed.
bool watch(const ServeState& state, Waiting& w) {
  const std::uint32_t want = w.writing ? std::uint32_t{EPOLLOUT} : w.head_done ? 0 : std::uint32_t{EPOLLIN};
  if (want == w.watched) return true;
  epoll_event ev{};
  ev.events = want;
  ev.data.ptr = &w;
  const int op = w.watched == 0 ? EPOLL_CTL_ADD : want == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
  if (::epoll_ctl(state.events.get(), op, w.fd.get(), &ev) != 0) return false;
  w.watched = want;
  return true;
}

// Closes a connection the loop is done with; a reply not all sent ends with a reset, so that it
// never looks whole. It leaves the epoll set first: a child forked meanwhile may hold the socket
// open past our close, and the set would go on reporting it.
void give_up(const ServeState& state, Waiting& w) {
  if (w.watched) ::epoll_ctl(state.events.get(), EPOLL_CTL_DEL, w.fd.get(), nullptr);
  w.watched = 0;
  if (w.writing && !w.all_sent()) reset_connection(std::move(w.fd));
}

// When the loop last came to be full, as long as it has stayed full. (Not an optional: GCC 12
// takes its time point for uninitialised once the loop is inlined around it.)
struct FullSince {
  bool full = false;
  Clock::time_point at{};
};

// Makes room for one more connection when the loop is full; false when no connection may give
// way, and the new one is to be closed.
bool make_room(const ServeState& state, std::list<Waiting>& waiting, const ServeLimits& limits, Clock::time_point now,
               FullSince& full_since) {
  if (waiting.size() < std::max<std::size_t>(limits.max_waiting, 1)) full_since.full = false;
  else if (!full_since.full) full_since = {true, now};
  while (waiting.size() >= std::max<std::size_t>(limits.max_waiting, 1)) {
    // The one silent longest, once its grace is over; a whole request waiting for a thread stays.
    auto victim = waiting.end();
    for (auto it = waiting.begin(); it != waiting.end(); ++it) {
      if (it->waits_for_thread() || now - it->heard < limits.silent_grace) continue;
      if (victim == waiting.end() || it->heard < victim->heard) victim = it;
    }
    // Else, when a flood has kept the loop full past the grace, the unfinished head silent
    // longest: one flood connection after another would otherwise push out each client that
    // comes between them before its head arrives. Before that, the newest: the flood's, not one
    // made just before it.
    const bool flooded = now - full_since.at >= limits.silent_grace;
    for (auto it = waiting.begin(); flooded && it != waiting.end(); ++it) {
      if (it->head_done || it->writing) continue;
      if (victim == waiting.end() || it->heard < victim->heard) victim = it;
    }
    for (auto it = waiting.rbegin(); victim == waiting.end() && it != waiting.rend(); ++it)
      if (!it->head_done && !it->writing) victim = std::prev(it.base());
    if (victim == waiting.end()) return false;
    give_up(state, *victim);
    waiting.erase(victim);
  }
  return true;
}

// Takes in the replies the threads made: each goes out as far as the socket takes it now, the
// rest from the loop.
void take_made(ServeState& state, std::list<Waiting>& waiting) {
  std::vector<Made> made;
  {
    std::lock_guard lock(state.made_mutex);
    made.swap(state.made);
  }
  const auto now = Clock::now();
  for (Made& m : made) {
    if (!m.reply) continue;  // closed unanswered
    Waiting& w = waiting.emplace_back(std::move(m.fd), now);
    start_reply(w, std::move(*m.reply));
    if (!send_reply_bytes(w) || !watch(state, w)) {
      give_up(state, w);
      waiting.pop_back();
    }
  }
}

// Connections accepted per turn of the loop: under a steady stream of new ones, those already
// accepted whose heads came a moment after them get their turn too, instead of waiting until the
// stream pauses.
constexpr std::size_t kAcceptsPerTurn = 16;

// Tags of the listener and the wake-up in the epoll set; a connection's is its Waiting.
char listener_tag, wake_tag;

void accept_loop(const std::shared_ptr<ServeState>& state) {
  const ServeLimits& limits = state->limits;
  std::list<Waiting> waiting;  // oldest first; the epoll set points at its elements, which stay put
  FullSince full_since;
  std::vector<epoll_event> ready(64);
  while (true) {
    // One pass: past their deadline go, whole heads go to threads in the order they were accepted,
    // and the next deadline sets how long the loop may sleep.
    const auto now = Clock::now();
    std::optional<Clock::time_point> next;
    for (auto it = waiting.begin(); it != waiting.end();) {
      if (now >= it->deadline(limits)) {
        give_up(*state, *it);
        it = waiting.erase(it);
      } else if (it->waits_for_thread() && state->serving.load() < limits.max_serving) {
        hand_over(state, *it);
        it = waiting.erase(it);
      } else {
        next = next ? std::min(*next, it->deadline(limits)) : it->deadline(limits);
        ++it;
      }
    }
    // Below full again, also by a turn with no accept (replies the threads made join the loop
    // without one): a later flood counts its time from when it fills the loop again.
    if (waiting.size() < std::max<std::size_t>(limits.max_waiting, 1)) full_since.full = false;
    int timeout = -1;
    if (next) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*next - now);
      timeout = static_cast<int>(std::clamp<long long>(left.count() + 1, 1, 60'000));
    }
    const int n = ::epoll_wait(state->events.get(), ready.data(), static_cast<int>(ready.size()), timeout);
    if (n < 0) {
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    // Read what arrived; a connection that closed or failed before its head was whole goes, and
    // so does one whose reply from the loop is all sent or cannot go on.
    bool woken = false, accepting = false, any_done = false;
    for (int i = 0; i < n; ++i) {
      void* tag = ready[static_cast<std::size_t>(i)].data.ptr;
      if (tag == &wake_tag) {
        woken = true;
        std::uint64_t count = 0;
        ssize_t r = ::read(state->wake.get(), &count, sizeof count);
        (void)r;
        continue;
      }
      if (tag == &listener_tag) {
        accepting = true;
        continue;
      }
      Waiting& w = *static_cast<Waiting*>(tag);
      const bool keep = w.writing ? send_reply_bytes(w)
                                  : read_head_bytes(w, limits) && answer_on_loop(*state, w) && watch(*state, w);
      if (!keep) {
        give_up(*state, w);
        w.done = any_done = true;
      }
    }
    if (any_done) std::erase_if(waiting, [](const Waiting& w) { return w.done; });
    if (woken) take_made(*state, waiting);
    if (!accepting) continue;
    for (std::size_t taken = 0; taken < kAcceptsPerTurn; ++taken) {
      sockaddr_storage peer{};
      socklen_t len = sizeof peer;
      int fd = ::accept4(state->listener.get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        // A connection reset while it waited in the queue is gone; the next one may be fine.
        if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        break;
      }
      UniqueFd conn(fd);
      if (peer.ss_family != AF_INET && peer.ss_family != AF_INET6) continue;
      const auto accepted = Clock::now();
      if (!make_room(*state, waiting, limits, accepted, full_since)) continue;
      // The head often came with the connection: read (and maybe answer) it now, not a wake-up later.
      Waiting& w = waiting.emplace_back(std::move(conn), accepted);
      if (!read_head_bytes(w, limits) || !answer_on_loop(*state, w) || !watch(*state, w)) {
        give_up(*state, w);
        waiting.pop_back();
      }
    }
  }
}

Result<void> start_serving(UniqueFd listener, ServeConnection serve, MakeReply make_reply, ServeLimits limits,
                           AnswerAtOnce answer_at_once) {
  // The listener never blocks the loop: it drains every pending connection, then polls again.
  const int flags = ::fcntl(listener.get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return fail(std::string("cannot set up the server: ") + std::strerror(errno));
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return fail(std::string("cannot set up the server: ") + std::strerror(errno));
  UniqueFd events(::epoll_create1(EPOLL_CLOEXEC));
  epoll_event listen_ev{EPOLLIN, {.ptr = &listener_tag}}, wake_ev{EPOLLIN, {.ptr = &wake_tag}};
  if (!events || ::epoll_ctl(events.get(), EPOLL_CTL_ADD, listener.get(), &listen_ev) != 0 ||
      ::epoll_ctl(events.get(), EPOLL_CTL_ADD, wake.get(), &wake_ev) != 0)
    return fail(std::string("cannot set up the server: ") + std::strerror(errno));
  std::shared_ptr<ServeState> state;
  // Every thread of the server (the loop, and the pool's, which it starts) inherits SIGPIPE blocked.
  sigset_t pipe, before;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe, &before);
  struct Restore {
    const sigset_t& mask;
    ~Restore() { ::pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
  } restore{before};
  try {
    // The state lives as long as the accept loop, that is for the rest of the program.
    state = std::make_shared<ServeState>(std::move(listener), std::move(wake), std::move(events), std::move(serve),
                                         std::move(make_reply), std::move(answer_at_once), limits);
    std::thread([state] { accept_loop(state); }).detach();
  } catch (const std::exception& e) {
    return fail(std::string("cannot start the server thread: ") + e.what());
  }
  return {};
}

}  // namespace

Result<void> serve_connections(UniqueFd listener, ServeConnection serve, ServeLimits limits,
                               AnswerAtOnce answer_at_once) {
  return start_serving(std::move(listener), std::move(serve), {}, limits, std::move(answer_at_once));
}

Result<void> serve_replies(UniqueFd listener, MakeReply make_reply, ServeLimits limits, AnswerAtOnce answer_at_once) {
  return start_serving(std::move(listener), {}, std::move(make_reply), limits, std::move(answer_at_once));
}

}  // namespace vornix::net
