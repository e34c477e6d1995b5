#pragma once
// HTTP client on libcurl. One request runs on the calling thread; it wakes at least every 100 ms to
// ask the cancel check, so a cancelled request ends quickly even when the server has gone silent.
// Redirects are followed here, not by curl, so that each hop can be checked against the policy.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vornix::net {

// Header fields in order, names as written (requests) or as received (replies).
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The first value of a header, names compared without regard to ASCII case.
std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name);
// Whether a text may be sent as a header value: no control characters but tabs.
bool valid_header_value(std::string_view text);

enum class RedirectPolicy {
  none,         // the 3xx reply is the answer
  same_origin,  // follow only while scheme, host and port stay those of the request's URL
  follow,       // follow any http(s) redirect
};

enum class HttpErrorKind {
  none,
  connect,    // no connection (refused, name not found, TLS failure)
  timeout,    // connect, total or read time limit reached
  cancelled,  // the cancel check said so
  too_large,  // the body to be kept was longer than the request allows
  other,      // anything else (bad URL, cut connection, too many redirects, ...)
};

struct HttpReply;

// How much of a reply body the client keeps in memory unless the request or the client allows more.
inline constexpr std::size_t kDefaultMaxBody = std::size_t{64} << 20;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HttpHeaders headers;  // sent in this order, byte for byte
  std::string body;     // sent when not empty, and always for POST/PUT/PATCH

  // Per-request settings; unset ones take the client's.
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<std::chrono::milliseconds> total_timeout;
  std::optional<std::chrono::milliseconds> read_timeout;
  std::optional<RedirectPolicy> redirects;
  // The longest body kept in HttpReply::body; a longer one ends the request with `too_large`. Not
  // applied to a streamed body (on_body), whose receiver keeps what it wants.
  std::optional<std::size_t> max_body;

  // Asked at least every 100 ms while the request runs; true ends it with `cancelled`.
  std::function<bool()> cancelled;

  // Called once with the final reply's status and headers (after redirects, before the body);
  // false ends the request there without error.
  std::function<bool(const HttpReply& head)> on_head;
  // When set, the body goes here chunk by chunk as it arrives instead of into HttpReply::body;
  // false ends the request there without error.
  std::function<bool(std::string_view chunk)> on_body;

  // Cancel through a flag that another thread sets.
  void cancel_with(const std::atomic<bool>* flag) {
    cancelled = [flag] { return flag->load(std::memory_order_relaxed); };
  }
};

struct HttpReply {
  int status = 0;  // 0 when no reply head arrived
  HttpHeaders headers;
  std::string body;       // empty when the body was streamed
  std::string url;        // the URL that answered (after redirects)
  bool stopped = false;   // a callback ended the request early
  bool stalled = false;   // the read time limit ended it: the server sent nothing for that long
  HttpErrorKind error = HttpErrorKind::none;
  std::string error_text;  // the transport failure, for people

  bool ok() const { return error == HttpErrorKind::none; }
  std::optional<std::string_view> header(std::string_view name) const { return find_header(headers, name); }
};

// Sets up libcurl once for the process. Call it at start-up before any thread starts; the client
// calls it as well, so forgetting it costs only thread safety at the very first request.
void init_http();

class HttpClient {
 public:
  struct Settings {
    std::string user_agent;  // empty: no User-Agent header
    std::optional<std::chrono::milliseconds> connect_timeout;  // connection set-up of each hop
    std::optional<std::chrono::milliseconds> total_timeout;    // whole request, redirects included
    std::optional<std::chrono::milliseconds> read_timeout;     // longest wait for more bytes
    RedirectPolicy redirects = RedirectPolicy::follow;
    int max_redirects = 10;
    std::size_t max_body = kDefaultMaxBody;  // see HttpRequest::max_body
  };

  HttpClient();
  explicit HttpClient(Settings settings);

  const Settings& settings() const { return settings_; }

  // Runs the request to its end on this thread. Transport failures are in the reply's error fields;
  // any status the server answers, 4xx and 5xx included, is a reply without error.
  HttpReply send(const HttpRequest& request) const;

 private:
  Settings settings_;
};

// True when both URLs have the same scheme, host and port (default ports filled in).
bool same_origin(std::string_view a, std::string_view b);

}  // namespace vornix::net
