#pragma once
// A loopback HTTP/1.1 server for tests. Each test scripts its replies per method and path with a
// handler that gets the parsed request and a writer over the raw connection, so a reply can be
// anything from a plain 200 to a stream that stalls or a connection cut mid-body. Every request is
// recorded byte for byte.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vornix::test {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string raw;  // every byte of the request as received (head and body, chunk framing included)
  std::string method, target, version;  // from the request line
  std::string path;                     // target without the query
  std::string query;                    // after '?', without it
  Headers headers;                      // in order, names and values as sent (values trimmed)
  std::string body;                     // decoded when chunked

  std::optional<std::string> header(std::string_view name) const;  // first match, any ASCII case
};

// The server's side of one connection, handed to a handler for the reply it writes.
class ReplyWriter {
 public:
  ReplyWriter(int fd, const std::atomic<bool>& stopping, int stop_fd) : fd_(fd), stopping_(stopping), stop_fd_(stop_fd) {}

  // Raw bytes; false when the peer is gone or the server stops.
  bool write(std::string_view bytes);
  // Status line and headers (no Content-Length or framing is added).
  bool head(int status, const Headers& headers = {}, std::string_view reason = {});
  // A whole reply with Content-Length.
  bool reply(int status, const Headers& headers, std::string_view body);
  // A chunked reply: head() with "Transfer-Encoding: chunked" added, then chunk() per piece, then end().
  bool chunked_head(int status, Headers headers = {});
  bool chunk(std::string_view piece);
  bool end_chunks();
  // Waits d, or less when the server stops; false then.
  bool pause(std::chrono::milliseconds d);
  // Keeps the connection open without sending until the client leaves or the server stops.
  void hold();
  // Closes the connection now (a cut, when a body was promised).
  void close();
  bool closed() const { return closed_; }

 private:
  int fd_;
  const std::atomic<bool>& stopping_;
  int stop_fd_;
  bool closed_ = false;
};

using Handler = std::function<void(const RecordedRequest&, ReplyWriter&)>;

class TestHttpServer {
 public:
  enum class Family { ipv4, ipv6 };

  // Listens on 127.0.0.1 (or ::1) on `preferred_port`, or on a port the system picks when that is 0
  // or taken. Throws when it cannot, which fails the test that makes it.
  explicit TestHttpServer(Family family = Family::ipv4, std::uint16_t preferred_port = 0);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string origin() const;                       // "http://127.0.0.1:PORT"
  std::string url(std::string_view target) const;  // origin + target ("/a?b")

  // Routes match the method ("*" for any) and the path exactly; later routes win over earlier ones.
  void route(std::string method, std::string path, Handler handler);
  // Requests whose path starts with `prefix`, when no exact route matches; the longest prefix wins.
  void route_prefix(std::string method, std::string prefix, Handler handler);
  // For requests no route matches; by default 404.
  void fallback(Handler handler);
  // Runs after every request's handler (on its connection's thread), e.g. to save what it changed.
  void after_each_request(std::function<void()> hook);

  // The requests recorded (all of them, unless limit_records was called).
  std::vector<RecordedRequest> requests() const;
  // Requests received so far, recorded or not.
  std::size_t request_count() const;
  // Keeps only the newest requests: at most `count`, and no more than `bytes` of them (raw and body).
  void limit_records(std::size_t count, std::size_t bytes);
  // Requests handled at once, each on a thread of its own; a whole request beyond waits until one
  // ends. Requests are read, and kept-alive connections wait for their next one, on the accept
  // loop without a thread, so clients that trickle their requests hold none.
  static constexpr std::size_t kMaxConnections = 256;
  // Threads handling requests now (for tests).
  std::size_t live_connections() const;
  // Waits until at least n requests have arrived; false on time-out.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
  // Connections accepted so far (a connection may carry no request at all).
  std::size_t connection_count() const { return connections_.load(); }
  // No connection waits to be accepted, none holds part of a request and none is being served: a
  // request whose client has gone (killed after sending it) is either answered by now or never
  // comes.
  bool quiet() const;

 private:
  void accept_loop();
  void serve(int fd, std::uint64_t id, std::string received, bool continued);
  void record(RecordedRequest request);
  void join_finished_locked();
  Handler find_handler(const RecordedRequest& request) const;

  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int wake_pipe_[2] = {-1, -1};  // a thread ended, or gave its connection back
  std::uint16_t port_ = 0;
  Family family_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> connections_{0};

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  struct Route {
    std::string method, path;
    Handler handler;
  };
  std::vector<Route> routes_;
  std::vector<Route> prefix_routes_;
  Handler fallback_;
  std::function<void()> after_request_;
  std::deque<RecordedRequest> requests_;
  std::size_t received_ = 0;
  std::size_t kept_bytes_ = 0;
  std::size_t max_records_ = SIZE_MAX, max_record_bytes_ = SIZE_MAX;
  // Each request's thread; a thread that ended is joined by the accept loop.
  std::map<std::uint64_t, std::thread> threads_;
  std::vector<std::uint64_t> finished_;
  std::uint64_t next_id_ = 0;
  std::vector<int> open_fds_;  // every connection the server holds, on the loop or a thread
  // The accept loop's connections, each with whether it holds part of a request.
  std::map<int, bool> loop_conns_;
  struct Returned {
    int fd;
    std::string received;  // what came after the request just answered
  };
  std::vector<Returned> returned_;  // kept alive, for the loop to take back
  std::thread acceptor_;
};

// Ready-made handlers.
Handler respond(int status, Headers headers = {}, std::string body = {});
Handler redirect(int status, std::string location);
// Chunked body, one chunk per piece, with a pause before each piece after the first.
Handler respond_chunked(std::vector<std::string> pieces, std::chrono::milliseconds gap = {}, int status = 200,
                        Headers headers = {});
// Server-sent events ("text/event-stream", chunked), one chunk per event, pause between events.
Handler respond_sse(std::vector<std::string> events, std::chrono::milliseconds gap = {});
// Sends the head promising content_length bytes and the first part of the body, then holds the
// connection open without sending more.
Handler stall_after(std::string partial_body, std::size_t content_length = 1 << 20, int status = 200,
                    Headers headers = {});
// Same, but closes the connection instead of holding it.
Handler cut_after(std::string partial_body, std::size_t content_length = 1 << 20, int status = 200);
// Reads the request and never answers.
Handler never_answer();
// A chunked reply that never ends: `piece` as one chunk after another until the client leaves or
// the server stops. `sent` (when given) counts the body bytes sent.
Handler respond_endless(std::string piece, Headers headers = {}, std::atomic<std::size_t>* sent = nullptr);

// A port on 127.0.0.1 where connecting hangs: a listener whose accept queue is full and never
// drained, so the kernel drops further handshakes.
class BlackHole {
 public:
  BlackHole();
  ~BlackHole();
  std::uint16_t port() const { return port_; }

 private:
  int listen_fd_ = -1;
  std::vector<int> fillers_;
  std::uint16_t port_ = 0;
};

// A loopback port that refuses connections: bound for the life of the process and never listened
// on, so that no other process on a busy machine (another test's server) can take it meanwhile.
// A new port each call.
std::uint16_t closed_loopback_port();

// A loopback port free at the moment, for a server a test starts on it later or starts again on
// it. It is taken below the kernel's range for port 0 and outgoing connections (and below the
// run-script window test's inspector ports), where on a busy machine no other program's connection
// or port-0 listener takes it meanwhile: only a program that names the port itself could.
std::uint16_t free_loopback_port();

}  // namespace vornix::test
