#include "dev/preview_server.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/guarded.hpp"
#include "base/utf8.hpp"
#include "dev/preview_http.hpp"
#include "dev/preview_roots.hpp"
#include "dev/preview_stamp.hpp"
#include "net/loopback_server.hpp"
#include "platform/ports.hpp"

namespace vornix::dev {
namespace fs = std::filesystem;

fs::path ServedRoot::get() const {
  std::shared_lock lock(mutex_);
  return poisoned_ ? fs::path() : folder_;
}

Result<void> ServedRoot::set(fs::path folder) {
  std::unique_lock lock(mutex_);
  if (poisoned_) return fail(kPoisonedLock);
  folder_ = std::move(folder);
  return {};
}

void ServedRoot::poison() {
  std::unique_lock lock(mutex_);
  poisoned_ = true;
}

namespace {

constexpr std::string_view kPlainText = "text/plain; charset=utf-8";
constexpr std::string_view kHtml = "text/html; charset=utf-8";

std::string preview_head(int status, std::string_view content_type, std::uint64_t length) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(net::reason_phrase(status)) + "\r\n";
  head += "Content-Type: ";
  head += content_type;
  head += "\r\nContent-Length: " + std::to_string(length) + "\r\n";
  head += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
  return head;
}

// The canonical form, or none.
std::optional<std::string> canonical(const std::string& path) {
  if (path.empty()) return std::nullopt;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return std::nullopt;
  std::string out(resolved);
  std::free(resolved);
  return out;
}

bool inside(const std::string& file, const std::string& root) {
  if (root == "/") return true;
  return file.size() > root.size() && file.starts_with(root) && file[root.size()] == '/';
}

// A browser opens a few connections at once; a silent one is closed when a receive would time out.
// The accept loop hands a head over once it reaches the size that is answered with 431. The threads
// wait on files only, never on a client, so a few of them do.
constexpr net::ServeLimits kServeLimits{.max_serving = 16,
                                        .max_wait = std::chrono::milliseconds(10'000),
                                        .max_head = kPreviewHeadLimit - 1};

// HTML up to this size takes the live-reload script, which means reading it for its last "</body>";
// a larger page goes out as it is. Either way it goes out in pieces like any other file, so that
// no page is ever held in memory whole, however many clients wait for it.
constexpr std::uint64_t kHtmlInjectLimit = 4 * 1024 * 1024;
constexpr std::size_t kPiece = 64 * 1024;

// Opens only after the path checks, without blocking (a FIFO never waits for a writer); none
// unless it is a regular file once open.
UniqueFd open_regular_file(const std::string& path, std::uint64_t& size) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

// Opens `name` below `dir` without ever leaving it on the way (no "..", absolute link or link out
// of it) and without blocking.
UniqueFd open_below(int dir, const char* name, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | O_NOCTTY);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd;
  do fd = ::syscall(SYS_openat2, dir, name, &how, sizeof how);
  while (fd < 0 && errno == EINTR);
  return UniqueFd(static_cast<int>(fd));
}

bool is_kind(int fd, mode_t kind, struct stat& st) { return ::fstat(fd, &st) == 0 && (st.st_mode & S_IFMT) == kind; }

// The common case of the path checks in a few calls: the regular file a mapped target names (a
// folder's index.html when it ends in "/"), opened beneath the served folder, which proves it lies
// inside. Like the full checks, it is looked at before it is opened for reading, and looked at
// again once open. The first look follows links wherever they go, but only the open beneath the
// folder reaches a file. None when anything is less plain (missing, a link that leaves the folder
// even to come back, a folder named without its "/", no openat2): the full checks then decide.
UniqueFd open_beneath(const fs::path& root, const MappedTarget& mapped, std::uint64_t& size) {
  UniqueFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return {};
  std::string name = mapped.relative.native();
  if (name.empty()) name = ".";
  struct stat st {};
  if (mapped.path.ends_with('/')) {
    if (::fstatat(dir.get(), name.c_str(), &st, 0) != 0 || !S_ISDIR(st.st_mode)) return {};
    name += "/index.html";
  }
  if (::fstatat(dir.get(), name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) return {};
  UniqueFd fd = open_below(dir.get(), name.c_str(), O_RDONLY | O_NONBLOCK);
  if (!fd || !is_kind(fd.get(), S_IFREG, st)) return {};
  size = static_cast<std::uint64_t>(st.st_size);
  return fd;
}

// Reads the file up to the size it had when checked: one that grows meanwhile (a build writing
// it) is never read past the limit that size was held to.
bool read_checked_size(int fd, std::uint64_t size, std::string& out) {
  out.clear();
  out.reserve(static_cast<std::size_t>(size));
  char buf[kPiece];
  while (out.size() < size) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - out.size(), sizeof buf));
    ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

struct ReloadPoint {
  std::uint64_t at = 0;
  // The file's bytes from `at` on, when the search read them all (the tag was in its first piece,
  // or there was none): they then go out with the script in one send.
  std::optional<std::string> tail;
};

// Where inject_live_reload would put the script in the file's first `size` bytes: before the
// last "</body>" (any ASCII case), else at `size`. Reads from the end a piece at a time, each with
// the few bytes after it that a tag across the cut needs: first a small one, as the tag mostly ends
// the page, then 64 KiB ones. None when the file cannot be read so far, or when the last `most`
// bytes held no tag.
std::optional<ReloadPoint> live_reload_point(int fd, std::uint64_t size, std::uint64_t most) {
  constexpr std::size_t kTagSize = 7;  // "</body>"
  std::string piece;
  std::uint64_t step = 4096;
  for (std::uint64_t end = size; end > 0; step = kPiece) {
    if (size - end >= most) return std::nullopt;
    const std::uint64_t start = end > step ? end - step : 0;
    const std::uint64_t stop = std::min<std::uint64_t>(size, end + kTagSize - 1);
    piece.resize(static_cast<std::size_t>(stop - start));
    for (std::size_t got = 0; got < piece.size();) {
      ssize_t n = ::pread(fd, piece.data() + got, piece.size() - got, static_cast<off_t>(start + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;  // unreadable, or shrunk since it was checked
      got += static_cast<std::size_t>(n);
    }
    if (const auto at = last_body_tag(piece); at != std::string::npos) {
      if (end < size) return ReloadPoint{start + at, std::nullopt};
      return ReloadPoint{start + at, piece.substr(at)};
    }
    end = start;
  }
  return ReloadPoint{size, std::string()};
}

// Files up to this size are answered on the accept loop, read whole into the reply: a small
// reply then costs no thread hand-over, and the loop holds little for each connection it writes.
// Larger ones are sent from the file as they are, also from the loop; a larger page too, when its
// live-reload point lies in its last few KiB (else a thread looks further).
constexpr std::uint64_t kAtOnceLimit = 64 * 1024;
constexpr std::uint64_t kLoopSearchLimit = 4096;

enum class Plan {
  reply,   // `bytes` is the whole reply
  stream,  // `bytes` is the head; the first `size` bytes of `file` follow
  stamp,   // the folder's change stamp, which walks the folder
  close,   // closed unanswered (the file could not be read)
  thread,  // on the accept loop only: left for a thread
};

struct Answer {
  Plan plan = Plan::close;
  std::string bytes;
  UniqueFd file;
  std::uint64_t size = 0;
  std::optional<net::ReplyPiece> after;  // for `stream`: what follows the file's first `size` bytes
};

Answer whole(int status, std::string_view content_type, std::string_view body, bool head_only) {
  Answer a{Plan::reply, preview_head(status, content_type, body.size()), {}, 0};
  if (!head_only) a.bytes += body;
  return a;
}

std::string redirect_reply(std::string_view path) {
  // The path as it came, except that control bytes are escaped so no header can be injected.
  std::string location;
  for (char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      location += '%';
      location += kHex[u >> 4];
      location += kHex[u & 15];
    } else {
      location += c;
    }
  }
  return "HTTP/1.1 301 Moved Permanently\r\nLocation: " + location +
         "/\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

// What a whole (or too large) head is answered with. On the accept loop (`on_loop`) nothing may
// wait long: the stamp, a page over kAtOnceLimit whose live-reload point is not near its end, and a
// file that ends before its checked size are left for a thread.
Answer plan_answer(std::string_view received, bool too_large, const ServedRoot& served, std::uint16_t port,
                   bool on_loop) {
  if (too_large) return whole(431, kPlainText, "request too large", false);
  const PreviewHead head = parse_preview_head(received);
  const std::string port_text = std::to_string(port);
  if (!head.host || (*head.host != "127.0.0.1:" + port_text && *head.host != "localhost:" + port_text))
    return whole(403, kPlainText, "forbidden", false);
  const bool head_only = head.method == "HEAD";
  if (head.method != "GET" && !head_only) return whole(405, kPlainText, "method not allowed", false);

  if (std::string_view(head.target).substr(0, head.target.find('?')) == "/__vornix/stamp")
    return Answer{on_loop ? Plan::thread : Plan::stamp, {}, {}, 0};

  const fs::path root = served.get();
  auto not_found = [&] { return whole(404, kHtml, not_found_page(head.target), head_only); };
  const auto mapped = map_preview_target(head.target);
  if (!mapped || root.empty()) return not_found();
  fs::path file = root / mapped->relative;
  std::uint64_t size = 0;
  UniqueFd opened = open_beneath(root, *mapped, size);
  if (opened) {
    if (mapped->path.ends_with('/')) file /= "index.html";
  } else {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      if (!mapped->path.ends_with('/')) return Answer{Plan::reply, redirect_reply(mapped->path), {}, 0};
      file /= "index.html";
    }
    const auto real_file = canonical(file.native());
    const auto real_root = canonical(root.native());
    if (!real_file || !real_root || !inside(*real_file, *real_root)) return not_found();
    opened = open_regular_file(*real_file, size);
    if (!opened) return not_found();
  }
  const std::string_view type = mime_for_path(file);
  const bool html = type.size() > 8 && type.starts_with("text/html");
  if (html && size <= kHtmlInjectLimit) {
    if (on_loop && size <= kAtOnceLimit) {
      std::string body;
      if (!read_checked_size(opened.get(), size, body)) return Answer{Plan::thread, {}, {}, 0};
      return whole(200, type, inject_live_reload(body), head_only);
    }
    // The script goes out between two parts of the file: the page is never copied.
    const auto point = live_reload_point(opened.get(), size, on_loop ? kLoopSearchLimit : UINT64_MAX);
    if (!point) return Answer{on_loop ? Plan::thread : Plan::close, {}, {}, 0};
    const std::string head = preview_head(200, type, size + kLiveReloadScript.size());
    if (head_only) return Answer{Plan::reply, head, {}, 0};
    Answer a{Plan::stream, head, std::move(opened), point->at};
    if (point->tail) a.after = {std::string(kLiveReloadScript) + *point->tail, size, size};
    else a.after = {std::string(kLiveReloadScript), point->at, size};
    return a;
  }
  if (head_only) return Answer{Plan::reply, preview_head(200, type, size), {}, 0};
  if (!on_loop || size > kAtOnceLimit)
    return Answer{Plan::stream, preview_head(200, type, size), std::move(opened), size};
  // The head and the file in one buffer, so the reply leaves in one write.
  Answer a{Plan::reply, preview_head(200, type, size), {}, 0};
  const std::size_t at = a.bytes.size();
  a.bytes.resize(at + static_cast<std::size_t>(size));
  std::size_t got = 0;
  while (got < size) {
    ssize_t n =
        ::pread(opened.get(), a.bytes.data() + at + got, static_cast<std::size_t>(size) - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // Shrunk or unreadable: the thread's way answers it as a cut reply.
    if (n <= 0) return Answer{Plan::thread, {}, {}, 0};
    got += static_cast<std::size_t>(n);
  }
  return a;
}

// The reply an answer makes for the accept loop to send; none for the other plans.
std::optional<net::LoopReply> loop_reply(Answer& answer) {
  switch (answer.plan) {
    case Plan::reply: return net::LoopReply{std::move(answer.bytes), {}, 0, 0, {}};
    case Plan::stream: {
      net::LoopReply reply{std::move(answer.bytes), std::move(answer.file), 0, answer.size, {}};
      if (answer.after) reply.more.push_back(std::move(*answer.after));
      return reply;
    }
    default: return std::nullopt;
  }
}

// The reply to a whole (or too large) head, made on a thread for the accept loop to send. None
// closes the connection unanswered.
std::optional<net::LoopReply> reply_on_thread(const std::string& received, const ServedRoot& served,
                                              std::uint16_t port) {
  const HeadScan scan = scan_preview_head(received);
  if (scan == HeadScan::more) return std::nullopt;
  Answer answer = plan_answer(received, scan == HeadScan::too_large, served, port, false);
  if (answer.plan == Plan::stamp) {
    const bool head_only = parse_preview_head(received).method == "HEAD";
    answer = whole(200, kPlainText, std::to_string(preview_stamp(served.get())), head_only);
  }
  return loop_reply(answer);
}

// The accept loop's answer: every reply that needs no more than a look at a file, at once.
std::optional<net::LoopReply> answer_at_once(std::string_view received, const ServedRoot& served,
                                             std::uint16_t port) {
  const HeadScan scan = scan_preview_head(received);
  if (scan == HeadScan::more) return std::nullopt;
  Answer answer = plan_answer(received, scan == HeadScan::too_large, served, port, true);
  return loop_reply(answer);
}

}  // namespace

Result<StartedPreview> start_preview_server(fs::path folder, UniqueFd listener) {
  auto port = platform::local_port(listener.get());
  if (!port) return fail(port.error());
  auto root = std::make_shared<ServedRoot>(std::move(folder));
  auto started = net::serve_replies(
      std::move(listener),
      [root, port = *port](std::string received) { return reply_on_thread(received, *root, port); }, kServeLimits,
      [root, port = *port](std::string_view received) { return answer_at_once(received, *root, port); });
  if (!started) return fail(started.error());
  return StartedPreview{std::move(root), *port};
}

Result<StartedPreview> start_preview_server(fs::path folder) {
  auto listener = platform::pick_free_port();
  if (!listener) return fail(listener.error());
  return start_preview_server(std::move(folder), std::move(*listener));
}

std::string preview_command(const fs::path& folder) {
  const char* script = has_package_script(folder, "dev")     ? "dev"
                       : has_package_script(folder, "start") ? "start"
                                                             : "dev";
  // A POSIX shell line: inside single quotes only the quote itself needs care. A backslash is a
  // name character on this system and stays as it is.
  std::string quoted = "'";
  for (char c : utf8::decode_lossy(folder.native())) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  quoted += "'";
  struct stat st {};
  const bool have_modules = ::stat((folder / "node_modules").c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return "cd " + quoted + " && " + (have_modules ? "" : "npm install && ") + "npm run " + script;
}

}  // namespace vornix::dev
