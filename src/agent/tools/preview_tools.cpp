// preview_page and preview_screenshot: the student's running app as the Preview card shows it.
#include "agent/tools/preview_tools.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "agent/conversation/agent_events.hpp"
#include "agent/conversation/captures.hpp"
#include "agent/conversation/run_context.hpp"
#include "agent/tools/command_tools.hpp"
#include "agent/tools/dispatcher.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"
#include "base/wake_signal.hpp"
#include "net/http_client.hpp"
#include "net/loopback_server.hpp"

namespace vornix::agent::tools {

namespace {

using std::chrono::milliseconds;
using nlohmann::json;

constexpr std::size_t kDevUrlMaxBytes = 64 * 1024;
constexpr milliseconds kPreviewSettle{2500};
constexpr milliseconds kSnapshotTimeLimit{5000};
constexpr milliseconds kSnapshotPause{1200};
// Four requests have three pauses between them, so pausing adds at most 3 × 1200 ms = 3.6 s to the
// time of the requests themselves.
constexpr int kSnapshotAttempts = 4;
constexpr milliseconds kCaptureWait{15'000};

constexpr const char* kNotRunning = "The dev server isn't running yet (Vornix starts it; see .vornix/dev.log).";
constexpr const char* kNoScreenshots = "Screenshots aren't available here.";
constexpr const char* kNoAnswer = "No screenshot: the preview didn't answer in time (is it showing the app?).";

ToolOutcome outcome(std::string text, bool ok) { return {std::move(text), ok, std::nullopt}; }

// A report that is no object, a missing key and a value of another type all give an empty string,
// so an odd report never makes get() throw.
std::string string_member(const json& value, const char* key) {
  if (!value.is_object()) return {};
  auto it = value.find(key);
  return it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string_view without_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return text;
}

// Run 7 at clock time 1500 ms gets "7-1500"; a time before 1970 counts as 0. Two captures of one
// run within the same millisecond would share a token.
std::string capture_token(const RunContext& context) {
  const auto since_epoch = context.clock->now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<milliseconds>(since_epoch).count();
  return std::to_string(context.run_id) + "-" + std::to_string(ms < 0 ? 0 : ms);
}

}  // namespace

std::optional<std::string> read_dev_url(const std::filesystem::path& activity_dir) {
  const std::filesystem::path file = activity_dir / ".vornix" / "dev-url";
  // O_NONBLOCK keeps the open from hanging if a FIFO stands at this path. The type is then tested
  // on the open descriptor, so the file tested is the very one that is read.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string text;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A read interrupted by a signal before it got any data is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    // Tested after each piece, so the text can pass the limit by at most one buffer before reading
    // stops. Exactly 65536 bytes still pass; a longer file gives no address at all, not a cut one.
    if (text.size() > kDevUrlMaxBytes) return std::nullopt;
  }
  if (!utf8::is_valid(text)) return std::nullopt;
  const std::string_view address = utf8::trim(text);
  if (address.empty()) return std::nullopt;
  return std::string(address);
}

// "about" becomes "/about", " /about " becomes "/about", and a blank path becomes "/".
std::string preview_route(std::string_view path) {
  const std::string_view trimmed = utf8::trim(path);
  if (trimmed.empty()) return "/";
  if (!trimmed.starts_with('/')) return "/" + std::string(trimmed);
  return std::string(trimmed);
}

// Blocks the caller for the whole settle time, on the run's clock. Nothing here confirms that the
// preview moved; preview_page_tool compares the reported page for that.
void preview_go(const RunContext& context, const std::string& route) {
  emit_run_event(context, preview_go_event(route));
  context.clock->sleep_for(kPreviewSettle);
}

// Polls the dev server for the page's last reported text. A 404, a body that isn't JSON or a
// report of another page than the one asked for is tried again after a pause; a failed request or
// any other status outside 200-299 ends the call at once.
ToolOutcome preview_page_tool(const std::optional<std::string>& path, const RunContext& context,
                              const RunSettings& settings) {
  const auto address = read_dev_url(settings.activity_dir);
  if (!address) return outcome(kNotRunning, false);
  std::optional<std::string> route;
  // Without a path the preview stays where it is, `route` stays empty and whichever page is
  // reported is accepted.
  if (path) {
    route = preview_route(*path);
    preview_go(context, *route);
  }

  const std::string snapshot = *address + (address->ends_with('/') ? "" : "/") + "__vornix/page";
  const auto client = settings.client ? settings.client : std::make_shared<const net::HttpClient>();
  std::string last_problem;
  for (int attempt = 0; attempt < kSnapshotAttempts; ++attempt) {
    if (attempt > 0) context.clock->sleep_for(kSnapshotPause);
    net::HttpRequest request;
    request.url = snapshot;
    request.total_timeout = kSnapshotTimeLimit;
    const net::HttpReply reply = client->send(request);
    if (!reply.ok()) return outcome(snapshot + ": " + reply.error_text, false);
    if (reply.status == 404) {
      last_problem = "no snapshot yet";
      continue;
    }
    if (reply.status < 200 || reply.status > 299) {
      std::string_view phrase = net::reason_phrase(reply.status);
      if (phrase.empty()) phrase = "<unknown status code>";
      return outcome("the dev server answered " + std::to_string(reply.status) + " " + std::string(phrase) + " for " +
                         snapshot,
                     false);
    }
    // With exceptions turned off, a body that doesn't parse comes back as a discarded value and
    // costs one attempt instead of throwing.
    const json report = json::parse(reply.body, nullptr, false);
    if (report.is_discarded()) continue;
    const std::string page = string_member(report, "page");
    // Only the end of the reported page has to match, so it may carry something in front of the
    // route. Slashes at the end are dropped on both sides: "/about/" matches "/about".
    if (route && !without_trailing_slashes(page).ends_with(without_trailing_slashes(*route))) {
      last_problem = "the preview shows " + page + ", not " + *route;
      continue;
    }
    return outcome("Preview page " + page + " — title: " + string_member(report, "title") + "\n\n" +
                       std::string(utf8::trim(string_member(report, "text"))),
                   true);
  }
  return outcome("No page snapshot: " + last_problem +
                     ". The preview may not be showing the app, or this folder's starter is older (its dev plugin "
                     "reports nothing). The student's screen is in the Preview card.",
                 false);
}

ToolOutcome preview_screenshot_tool(const std::optional<std::string>& path, const RunContext& context,
                                    const RunSettings& settings) {
  // The address itself isn't used here; its presence only tells that the dev server is running.
  if (!read_dev_url(settings.activity_dir)) return outcome(kNotRunning, false);
  if (path) preview_go(context, preview_route(*path));
  const auto agent = context.app.state<AgentState>();
  if (!agent) return outcome(kNoScreenshots, false);

  const std::string token = capture_token(context);
  // The capture is opened before its event goes out, so that even a very quick answer finds the
  // entry for its token.
  auto opened = open_capture(*agent, token);
  if (!opened) return outcome(kNoScreenshots, false);
  auto [channel, answer] = std::move(*opened);

  // The answer arrives on a future; a small thread turns it into a wake of the clock's wait, so
  // the wait runs on the run's clock. It ends once the channel is answered or dropped.
  auto arrived = std::make_shared<WakeSignal>();
  // Both the waiting thread and this function wait on the answer, and a plain future has a single
  // owner, hence the shared one.
  auto shared_answer = answer.share();
  try {
    // The thread is detached and may outlive this call, so it captures the future and the signal
    // by value and refers to no local.
    std::thread([shared_answer, arrived] {
      shared_answer.wait();
      arrived->wake();
    }).detach();
  } catch (const std::system_error&) {
    // std::thread throws when no thread can be started; the entry just opened must then be taken
    // out again, as nobody will wait for it.
    remove_capture(*agent, token, channel);
    return outcome(kNoScreenshots, false);
  }

  emit_run_event(context, capture_event(token));
  const auto deadline = context.clock->steady_now() + kCaptureWait;
  // A wait of zero seconds only tests the future. A wake or an early return leads back to this
  // test, and the loop gives up only when a wait ends without a wake and the deadline has passed.
  while (shared_answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (!context.clock->wait_until(*arrived, deadline) && context.clock->steady_now() >= deadline) break;
  }
  // Our entry goes with the wait (a late answer then finds nothing); dropping it closes the channel
  // and so ends the waiting thread.
  remove_capture(*agent, token, channel);
  channel.reset();

  // Tested once more because an answer may have come between the deadline and the removal of the
  // entry; it is still used.
  if (shared_answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return outcome(kNoAnswer, false);
  CaptureAnswer result;
  try {
    // get() throws std::future_error if the sending side was destroyed without an answer. That
    // also makes the future ready, so the wait above ends early in that case.
    result = shared_answer.get();
  } catch (const std::future_error&) {
    return outcome(kNoAnswer, false);  // replaced by a later call of the same token
  }
  if (!result) return outcome(result.error(), false);
  const std::string& picture = *result;
  std::string note = "[Vornix] The preview as the student sees it now";
  if (path) note += " (" + *path + ")";
  note += ":";
  // The size is that of the string as received, in whole units of 1024 bytes rounded down: 3000
  // bytes read as 2 KB.
  return {"Screenshot taken (" + std::to_string(picture.size() / 1024) + " KB); it follows this result as an image.",
          true, preview_attachment_message(note, picture)};
}

}  // namespace vornix::agent::tools
