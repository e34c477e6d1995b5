/*
 * Runs each request as a chain of single curl transfers, one Hop per URL, on a multi handle that
 * lives as long as the chain. The curl callbacks share the Hop: on_header builds the reply's head
 * and decides at its end whether to follow a redirect, on_body keeps or streams the bytes, and
 * on_progress and on_connected keep the clock of the read limit. A callback ends a transfer by
 * setting a field in the Hop and returning a value curl takes as failure. So send() must look at
 * those fields before curl's result code, and only then rewrites the request for the next hop.
 */
#include "net/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

#include "base/ascii.hpp"

namespace vornix::net {

namespace {

using SteadyClock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often a running request wakes to ask its cancel check and its read limit.
constexpr milliseconds kTick{100};

// Line ends go only from the back, where curl's header lines carry them: " text/html\r\n" gives
// "text/html".
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Owns its handle and is used only as a local; a copy would clean up the same handle twice.
struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(h, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    // The string was allocated by curl, so it goes back through curl_free once copied.
    curl_free(out);
    return s;
  }
};

struct Origin {
  std::string scheme, host, port;
};

std::optional<Origin> origin_of(std::string_view url) {
  CurlUrl u;
  if (curl_url_set(u.h, CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = u.get(CURLUPART_SCHEME);
  auto host = u.get(CURLUPART_HOST);
  auto port = u.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  Origin o{*scheme, *host, *port};
  for (auto* s : {&o.scheme, &o.host}) *s = ascii_lower(*s);
  return o;
}

// Plain comparison is enough only because origin_of has lowered scheme and host and filled in the
// port.
bool same(const Origin& a, const Origin& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

// The absolute http(s) URL that a Location value points to from `base`, if any.
std::optional<std::string> resolve_location(const std::string& base, std::string_view location) {
  CurlUrl u;
  if (curl_url_set(u.h, CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
  if (curl_url_set(u.h, CURLUPART_URL, std::string(location).c_str(), CURLU_URLENCODE) != CURLUE_OK)
    return std::nullopt;
  auto scheme = u.get(CURLUPART_SCHEME);
  // With another scheme there is no target, and on_header then treats the 3xx as the final reply.
  if (!scheme || (!ascii_iequals(*scheme, "http") && !ascii_iequals(*scheme, "https"))) return std::nullopt;
  return u.get(CURLUPART_URL);
}

bool is_redirect_status(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The length 3 is given because the literal holds a NUL, which would otherwise end it. A line
// break inside a name or value would start a header line of its own.
bool bad_header_text(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// State of one hop (one curl transfer).
struct Hop {
  const HttpRequest* request = nullptr;
  HttpReply* reply = nullptr;
  RedirectPolicy policy = RedirectPolicy::follow;
  // Origin of the URL the caller gave, not of the previous hop; the same_origin policy measures
  // every target against it.
  const Origin* first_origin = nullptr;
  std::string url;

  // Set at the blank line that ends a head other than 1xx; header lines after that are trailers.
  bool head_done = false;
  std::optional<std::string> follow_to;  // set at the end of a head that will be followed
  bool stopped = false;                  // a callback asked to stop
  bool cancelled = false;
  bool too_large = false;  // the kept body would have grown beyond max_body
  std::size_t max_body = 0;
  // The read limit counts only from here on; until then the connect limit applies.
  bool connected = false;
  SteadyClock::time_point last_activity = SteadyClock::now();
  curl_off_t uploaded = 0;

  // Once true it stays true, and the caller's function is not asked again.
  bool check_cancel() {
    if (!cancelled && request->cancelled && request->cancelled()) cancelled = true;
    return cancelled;
  }
};

// The status stays 0 unless three digits follow the first space: "HTTP/2 200" gives 200, "HTTP/2
// 20" gives 0.
void parse_status_line(std::string_view line, HttpReply& reply) {
  // "HTTP/1.1 200 OK" or "HTTP/2 200"
  reply.status = 0;
  auto sp = line.find(' ');
  if (sp == std::string_view::npos) return;
  auto rest = line.substr(sp + 1);
  int status = 0, digits = 0;
  while (digits < 3 && digits < static_cast<int>(rest.size()) && std::isdigit(static_cast<unsigned char>(rest[digits])))
    status = status * 10 + (rest[digits++] - '0');
  if (digits == 3) reply.status = status;
}

// curl hands over one complete header line per call. Returning anything but n makes it abort the
// transfer with a write error, so each return of 0 goes with a field of the Hop that tells send()
// the real reason.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  hop.last_activity = SteadyClock::now();
  if (hop.check_cancel()) return 0;
  if (line.starts_with("HTTP/")) {
    // A new head: an interim 1xx reply, or the final one.
    hop.head_done = false;
    // Headers of an interim reply must not mix with those of the final one.
    hop.reply->headers.clear();
    parse_status_line(trim_ows(line), *hop.reply);
    return n;
  }
  if (hop.head_done) return n;  // trailers of a chunked body
  if (line == "\r\n" || line == "\n") {
    // After an interim head head_done stays false, so the next head is still read and on_head is
    // not called for this one.
    if (hop.reply->status >= 100 && hop.reply->status < 200) return n;
    hop.head_done = true;
    auto location = hop.reply->header("Location");
    if (is_redirect_status(hop.reply->status) && location && hop.policy != RedirectPolicy::none) {
      if (auto target = resolve_location(hop.url, *location)) {
        auto o = origin_of(*target);
        // Under same_origin, a target elsewhere falls through: the 3xx becomes the final reply,
        // with its body.
        if (hop.policy == RedirectPolicy::follow || (o && same(*o, *hop.first_origin))) {
          hop.follow_to = std::move(*target);
          return 0;  // no need for the redirect's body
        }
      }
    }
    // Set before on_head, which may want to know which URL answered.
    hop.reply->url = hop.url;
    if (hop.request->on_head && !hop.request->on_head(*hop.reply)) {
      hop.stopped = true;
      return 0;
    }
    return n;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !hop.reply->headers.empty()) {
    // Obsolete line folding: continues the previous value.
    auto& value = hop.reply->headers.back().second;
    value += ' ';
    value += trim_ows(line);
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  hop.reply->headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t n = size * count;
  hop.last_activity = SteadyClock::now();
  if (hop.check_cancel()) return 0;
  if (!hop.request->on_body) {
    // Written as a subtraction so that it cannot overflow; the kept body never exceeds max_body.
    // With a limit of 10 and 8 bytes kept, a chunk of 3 is more than the 2 left and is refused
    // whole.
    if (n > hop.max_body - hop.reply->body.size()) {
      hop.too_large = true;
      return 0;
    }
    hop.reply->body.append(data, n);
    return n;
  }
  if (!hop.request->on_body(std::string_view(data, n))) {
    hop.stopped = true;
    return 0;
  }
  return n;
}

// curl calls this on an idle transfer too, so only a changed upload count is activity; received
// bytes are noted in on_header and on_body. A result other than 0 aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto& hop = *static_cast<Hop*>(user);
  if (ulnow != hop.uploaded) {
    hop.uploaded = ulnow;
    hop.last_activity = SteadyClock::now();
  }
  return hop.check_cancel() ? 1 : 0;
}

// Called when the connection is ready, just before the request is sent. Restarting the clock keeps
// connection set-up out of the read limit.
int on_connected(void* user, char*, char*, int, int) {
  auto& hop = *static_cast<Hop*>(user);
  hop.connected = true;
  hop.last_activity = SteadyClock::now();
  return CURL_PREREQFUNC_OK;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// A connect limit that runs out is reported by curl as CURLE_OPERATION_TIMEDOUT too, so it counts
// as timeout, not connect.
HttpErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_OK: return HttpErrorKind::none;
    case CURLE_OPERATION_TIMEDOUT: return HttpErrorKind::timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM: return HttpErrorKind::connect;
    default: return HttpErrorKind::other;
  }
}

std::string ms_text(milliseconds d) { return std::to_string(d.count()) + " ms"; }

// Uses the largest unit that divides the size exactly: 67108864 gives "64 MiB", 1536 gives "1536
// bytes".
std::string size_text(std::size_t bytes) {
  if (bytes >= (std::size_t{1} << 20) && bytes % (std::size_t{1} << 20) == 0)
    return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

// The view points into `headers` and holds only while they are unchanged.
std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (ascii_iequals(k, name)) return std::string_view(v);
  return std::nullopt;
}

bool valid_header_value(std::string_view text) {
  // Unsigned, so that bytes from 0x80 up (UTF-8 text) pass instead of comparing as negative.
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// A URL that does not parse has no origin, so the answer is false even for two equal texts.
bool same_origin(std::string_view a, std::string_view b) {
  auto oa = origin_of(a), ob = origin_of(b);
  return oa && ob && same(*oa, *ob);
}

void init_http() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpClient::HttpClient() : HttpClient(Settings{}) {}

HttpClient::HttpClient(Settings settings) : settings_(std::move(settings)) { init_http(); }

HttpReply HttpClient::send(const HttpRequest& original) const {
  init_http();
  HttpReply reply;
  // Adds the error to the reply as it stands, so a status, headers or partial body already
  // received still reach the caller.
  auto fail = [&reply](HttpErrorKind kind, std::string text) {
    reply.error = kind;
    reply.error_text = std::move(text);
    return reply;
  };

  // Taken once, before the first hop, so that the total limit spans all redirects.
  const auto start = SteadyClock::now();
  const auto connect_timeout = original.connect_timeout ? original.connect_timeout : settings_.connect_timeout;
  const auto total_timeout = original.total_timeout ? original.total_timeout : settings_.total_timeout;
  const auto read_timeout = original.read_timeout ? original.read_timeout : settings_.read_timeout;
  const auto policy = original.redirects.value_or(settings_.redirects);
  const auto max_body = original.max_body.value_or(settings_.max_body);

  for (const auto& [name, value] : original.headers)
    if (name.empty() || bad_header_text(name) || name.find(':') != std::string::npos || bad_header_text(value))
      return fail(HttpErrorKind::other, "invalid header: " + name);
  const auto first_origin = origin_of(original.url);
  if (!first_origin) return fail(HttpErrorKind::other, "invalid URL: " + original.url);

  // Declared outside the loop so that a redirect to the same server can reuse its connection.
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());  // holds the connections of all hops
  if (!multi) return fail(HttpErrorKind::other, "could not start the HTTP client");

  HttpRequest request = original;  // changed by redirects
  int hops = 0;
  while (true) {
    // Each hop starts with an empty reply, so nothing of a redirect's head shows in the final one.
    reply = HttpReply{};
    Hop hop;
    hop.request = &request;
    hop.reply = &reply;
    hop.policy = policy;
    hop.first_origin = &*first_origin;
    hop.url = request.url;
    hop.max_body = max_body;

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return fail(HttpErrorKind::other, "could not start the HTTP client");
    CURL* e = easy.get();
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    // origin_of also accepts other schemes such as ftp; those fail here, in the transfer.
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // Otherwise a proxy's answer to CONNECT would reach on_header and pass for the final head.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // No CURLOPT_PROXY: curl then takes http_proxy / https_proxy / all_proxy / no_proxy from the
    // environment on every transfer.

    // Headers exactly as given; curl's own Accept, Expect and form Content-Type are switched off.
    std::unique_ptr<curl_slist, SlistDeleter> list;
    // curl_slist_append returns the same head for a list that is not empty. The pointer must be
    // released before the reset, which would otherwise free the list it is about to hold.
    auto add = [&list](const std::string& line) {
      curl_slist* l = curl_slist_append(list.get(), line.c_str());
      if (l) {
        (void)list.release();
        list.reset(l);
      }
    };
    for (const auto& [name, value] : request.headers)
      add(value.empty() ? name + ";" : name + ": " + value);  // "Name;" is curl's way to send an empty value
    // These methods send a body even when it is empty, so that the server sees a length of 0.
    const bool has_body = !request.body.empty() || request.method == "POST" || request.method == "PUT" ||
                          request.method == "PATCH";
    if (!find_header(request.headers, "Accept")) add("Accept:");
    if (!find_header(request.headers, "Expect")) add("Expect:");
    if (has_body && !find_header(request.headers, "Content-Type")) add("Content-Type:");
    // curl does not copy the list; it has to live until the transfer is over.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());
    if (!settings_.user_agent.empty() && !find_header(request.headers, "User-Agent"))
      curl_easy_setopt(e, CURLOPT_USERAGENT, settings_.user_agent.c_str());

    // Comes first, so a HEAD request never sends a body. NOBODY also keeps curl from waiting for a
    // reply body, which changing the method name alone would not.
    if (request.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (has_body) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      // Not copied by curl: request.body must stay unchanged until the handle is removed. The size
      // set above lets a body with NUL bytes go out whole.
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
      if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    } else if (request.method != "GET") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    std::optional<SteadyClock::time_point> deadline;
    if (total_timeout) {
      deadline = start + *total_timeout;
      auto left = std::chrono::duration_cast<milliseconds>(*deadline - SteadyClock::now());
      // 0 would mean no limit to curl, so a spent budget ends here. With a limit of 5000 ms and
      // 4200 used by earlier hops, this hop gets 800.
      if (left.count() <= 0) return fail(HttpErrorKind::timeout, "timed out after " + ms_text(*total_timeout));
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }
    if (connect_timeout)
      curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                       static_cast<long>(std::max<long long>(1, connect_timeout->count())));

    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &hop);
    // Without this curl never calls on_progress.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_connected);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &hop);

    curl_multi_add_handle(multi.get(), e);
    std::optional<CURLcode> result;
    std::optional<std::pair<HttpErrorKind, std::string>> own_failure;
    bool stalled = false;
    while (true) {
      int running = 0;
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
        own_failure.emplace(HttpErrorKind::other, "HTTP client failure");
        break;
      }
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued))
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      // Looked at before the cancel check and the limits, so a transfer that has finished counts
      // even if it is late.
      if (result) break;
      if (hop.check_cancel()) break;
      const auto now = SteadyClock::now();
      if (read_timeout && hop.connected && now - hop.last_activity >= *read_timeout) {
        own_failure.emplace(HttpErrorKind::timeout, "no data received for " + ms_text(*read_timeout));
        stalled = true;
        break;
      }
      if (deadline && now >= *deadline) {
        own_failure.emplace(HttpErrorKind::timeout, "timed out after " + ms_text(*total_timeout));
        break;
      }
      // Returns as soon as a socket is ready, else after one tick.
      curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(kTick.count()), nullptr);
    }
    // Must come before the easy handle is cleaned up at the end of this pass.
    curl_multi_remove_handle(multi.get(), e);

    if (hop.cancelled) return fail(HttpErrorKind::cancelled, "cancelled");
    if (hop.too_large) {
      // Swapping frees the memory; clear() would keep the capacity.
      std::string().swap(reply.body);
      return fail(HttpErrorKind::too_large, "the reply body is larger than " + size_text(max_body));
    }
    if (own_failure) {
      reply.stalled = stalled;
      return fail(own_failure->first, own_failure->second);
    }
    if (hop.stopped) {
      reply.stopped = true;
      return reply;
    }
    if (!hop.follow_to) {
      reply.url = request.url;
      // A result is present here: the loop ends without one only on a cancel or an own failure,
      // and both have returned above.
      if (*result != CURLE_OK) {
        std::string text = errbuf[0] ? errbuf : curl_easy_strerror(*result);
        return fail(kind_of(*result), std::move(text));
      }
      return reply;
    }

    // Follow the redirect.
    if (++hops > settings_.max_redirects)
      return fail(HttpErrorKind::other,
                  "too many redirects (more than " + std::to_string(settings_.max_redirects) + ")");
    const int status = reply.status;
    // Taken before request.url is overwritten. Each hop is compared with the one before it, and
    // headers dropped below stay gone even if a later redirect leads back to the first origin.
    const auto from = origin_of(request.url);
    const auto to = origin_of(*hop.follow_to);
    request.url = std::move(*hop.follow_to);
    auto drop = [&request](std::initializer_list<std::string_view> names) {
      std::erase_if(request.headers, [&](const auto& h) {
        return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return ascii_iequals(h.first, n); });
      });
    };
    // 303 turns every method but HEAD into GET, 301 and 302 only POST: a PUT stays PUT after 302
    // but becomes GET after 303. 307 and 308 repeat method and body.
    if ((status == 303 && request.method != "HEAD") || ((status == 301 || status == 302) && request.method == "POST")) {
      request.method = "GET";
      request.body.clear();
      // These describe the body just removed.
      drop({"Content-Type", "Content-Length", "Content-Encoding", "Transfer-Encoding"});
    }
    // Credentials stay with the origin they were meant for.
    if (!from || !to || !same(*from, *to)) drop({"Cookie", "Authorization", "Proxy-Authorization"});
  }
}

}  // namespace vornix::net
