// The preview tools on a fake clock: the page snapshot from a scripted dev server, and the
// screenshot handshake answered from another thread as the page would.
#include "agent/tools/preview_tools.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include <nlohmann/json.hpp>

#include "agent/conversation/agent_state.hpp"
#include "agent/conversation/captures.hpp"
#include "agent/conversation/run_context.hpp"
#include "agent/tools/command_tools.hpp"
#include "net/http_client.hpp"
#include "local-platform/http_server.hpp"
#include "support/recording_shell.hpp"
#include "support/temp_dir.hpp"
#include "support/wait.hpp"

namespace vornix::agent::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kNotRunning = "The dev server isn't running yet (Vornix starts it; see .vornix/dev.log).";
constexpr const char* kNoAnswer = "No screenshot: the preview didn't answer in time (is it showing the app?).";
std::string no_snapshot(const std::string& problem) {
  // An empty problem is allowed and leaves "No page snapshot: ." at the start, which is what an
  // unparsable reply leads to.
  return "No page snapshot: " + problem +
         ". The preview may not be showing the app, or this folder's starter is older (its dev plugin reports "
         "nothing). The student's screen is in the Preview card.";
}

// Answers the n-th request with the n-th handler, the last one again after that.
test::Handler in_turn(std::vector<test::Handler> handlers) {
  // The counter is shared because a handler may be copied, and an atomic cannot be; every copy
  // then advances the same count. With three handlers, requests 0 to 3 get handlers 0, 1, 2 and 2.
  // The list must not be empty, or size() - 1 wraps round and handlers[0] does not exist.
  auto next = std::make_shared<std::atomic<std::size_t>>(0);
  return [handlers, next](const test::RecordedRequest& r, test::ReplyWriter& w) {
    const std::size_t i = std::min(next->fetch_add(1), handlers.size() - 1);
    handlers[i](r, w);
  };
}
test::Handler report(const json& body) {
  return test::respond(200, {{"Content-Type", "application/json"}}, body.dump());
}

class PreviewToolsTest : public ::testing::Test {
 protected:
  // Registering the agent state with the app is what lets the screenshot tool find its captures.
  // The run id 5 comes back as the "id" of the events and as the first part of the capture token.
  PreviewToolsTest() {
    app.states->manage(agent);
    context.app = app.handle();
    context.run_id = 5;
    context.clock = clock;
    settings.client = std::make_shared<const net::HttpClient>();
    settings.activity_dir = tmp.path();
  }
  void serve_dev_url(const std::string& suffix = "") {
    // The blank in front and the newline behind must be trimmed by the reader, so each test that
    // uses this address relies on that as well.
    tmp.write(".vornix/dev-url", " " + server.url("/app") + suffix + "\n");
  }
  std::string snapshot_address() const { return server.url("/app/__vornix/page"); }
  std::vector<json> events() {
    // The tools may be sending from another thread, so the list is read under the shell's mutex
    // and handed back as a copy.
    std::lock_guard lock(app.shell->mutex);
    std::vector<json> out;
    for (const auto& e : app.shell->events)
      if (e.name == "agent") out.push_back(json::parse(e.payload));
    return out;
  }
  std::size_t capture_entries() {
    return agent->captures.read([](const auto& map) { return map.size(); });
  }
  // The token of the latest capture event, once it has been sent.
  std::string sent_token() {
    std::string token;
    // Goes through all events and keeps the last capture, so an older one still in the list can be
    // returned before a new call has sent its own. On a timeout the test fails here and the token
    // is empty.
    EXPECT_TRUE(test::wait_until([&] {
      for (const auto& e : events())
        if (e["kind"] == "capture") token = e["token"];
      return !token.empty();
    }));
    return token;
  }

  test::TempDir tmp;
  test::TestHttpServer server;
  test::TestApp app;
  std::shared_ptr<AgentState> agent = std::make_shared<AgentState>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  RunContext context;
  RunSettings settings;
};

TEST_F(PreviewToolsTest, RoutesAndTheDevServerAddress) {
  const std::pair<std::string, std::string> routes[] = {
      {"", "/"}, {" \t", "/"}, {" about ", "/about"}, {"/x/?q=1", "/x/?q=1"}, {"a/b", "/a/b"}};
  // Blanks around the path are trimmed and a leading slash is added where it is missing; an inner
  // trailing slash and the query stay, as in "/x/?q=1".
  for (const auto& [path, route] : routes) EXPECT_EQ(preview_route(path), route) << path;

  EXPECT_EQ(read_dev_url(tmp.path()), std::nullopt);  // missing
  tmp.write(".vornix/dev-url", " \n\t");
  EXPECT_EQ(read_dev_url(tmp.path()), std::nullopt);
  // A byte that cannot occur in UTF-8: unreadable text counts as no address.
  tmp.write(".vornix/dev-url", "\xff");
  EXPECT_EQ(read_dev_url(tmp.path()), std::nullopt);
  // Trimmed, this would be a plain address, so it is the size of the file that gets it refused.
  tmp.write(".vornix/dev-url", "http://x/" + std::string(70'000, ' '));
  EXPECT_EQ(read_dev_url(tmp.path()), std::nullopt);
  tmp.write(".vornix/dev-url", "  http://127.0.0.1:5173/app/\n");
  EXPECT_EQ(read_dev_url(tmp.path()), "http://127.0.0.1:5173/app/");
  // A FIFO would block a plain read; a folder is no file either.
  fs::remove(tmp / ".vornix/dev-url");
  // Asserted, because without the FIFO the next check would pass just as it does for a missing
  // file.
  ASSERT_EQ(::mkfifo((tmp / ".vornix/dev-url").c_str(), 0600), 0);
  EXPECT_EQ(read_dev_url(tmp.path()), std::nullopt);
  // The FIFO has to go first, or no folder could be made under the same name.
  fs::remove(tmp / ".vornix/dev-url");
  fs::create_directories(tmp / ".vornix/dev-url");
  EXPECT_EQ(read_dev_url(tmp.path()), std::nullopt);
}

TEST_F(PreviewToolsTest, WithoutADevServerNothingIsSent) {
  tmp.write(".vornix/dev-url", "   ");
  // Both tools have the same signature and must look for the address before anything else. With a
  // path given, they would otherwise have sent a preview-go event and waited for the page to move.
  for (auto tool : {preview_page_tool, preview_screenshot_tool}) {
    auto outcome = tool(std::string("/about"), context, settings);
    EXPECT_EQ(outcome.text, kNotRunning);
    EXPECT_FALSE(outcome.ok);
  }
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(clock->slept(), 0ms);
}

TEST_F(PreviewToolsTest, PageSnapshots) {
  struct Case {
    const char* name;
    std::optional<std::string> path;
    std::vector<test::Handler> replies;
    std::string text;  // "@" stands for the snapshot address
    bool ok;
    std::size_t requests;
    std::chrono::milliseconds slept;
  };
  const json home = {{"page", "/home"}, {"title", "Home"}, {"text", "\n  Hello\n\nthere \n"}, {"at", 1}};
  // A given path costs 2500 ms before the first request, to let the preview move there. Missing,
  // unparsable or wrong-page snapshots are asked for up to four times with 1200 ms between, so 3
  // waits make 3600 ms; any other error status ends the call at once. A page matches with a
  // trailing slash or below a base, so /app/about answers for /about. A title that is not a
  // string, or a missing text, counts as empty.
  const Case cases[] = {
      {"no path: the first snapshot",
       std::nullopt,
       {report(home)},
       "Preview page /home — title: Home\n\nHello\n\nthere",
       true,
       1,
       0ms},
      {"route matches with a slash",
       "about",
       {report({{"page", "/about/"}, {"title", "A"}, {"text", "x"}})},
       "Preview page /about/ — title: A\n\nx",
       true,
       1,
       2500ms},
      {"route matches below a base",
       " /about/ ",
       {report({{"page", "/app/about"}, {"text", "x"}})},
       "Preview page /app/about — title: \n\nx",
       true,
       1,
       2500ms},
      {"another page every time",
       "about",
       {report(home)},
       no_snapshot("the preview shows /home, not /about"),
       false,
       4,
       2500ms + 3600ms},
      {"no snapshot four times",
       std::nullopt,
       {test::respond(404, {}, R"({"error":"no snapshot yet"})")},
       no_snapshot("no snapshot yet"),
       false,
       4,
       3600ms},
      {"unparsable every time", std::nullopt, {test::respond(200, {}, "<html>")}, no_snapshot(""), false, 4, 3600ms},
      {"server error at once",
       std::nullopt,
       {test::respond(500)},
       "the dev server answered 500 Internal Server Error for @",
       false,
       1,
       0ms},
      {"unknown status",
       "/",
       {test::respond(599)},
       "the dev server answered 599 <unknown status code> for @",
       false,
       1,
       2500ms},
      {"late snapshot, odd fields",
       std::nullopt,
       {test::respond(404), test::respond(200, {}, "{"), report({{"page", "/p"}, {"title", 3}})},
       "Preview page /p — title: \n\n",
       true,
       3,
       2400ms},
  };
  serve_dev_url();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Server, clock and event list live through all the cases, so each case is measured by the
    // difference from here.
    const std::size_t before = server.request_count();
    const auto slept_before = clock->slept();
    const std::size_t events_before = events().size();
    // A new in_turn starts its count at zero, so each case begins with its own first reply.
    server.route("GET", "/app/__vornix/page", in_turn(c.replies));
    auto outcome = preview_page_tool(c.path, context, settings);
    std::string text = c.text;
    // The server's port is known only at run time, so the address cannot be written into the
    // table.
    if (auto at = text.find('@'); at != std::string::npos) text.replace(at, 1, snapshot_address());
    EXPECT_EQ(outcome.text, text);
    EXPECT_EQ(outcome.ok, c.ok);
    EXPECT_FALSE(outcome.attachment);
    EXPECT_EQ(server.request_count() - before, c.requests);
    EXPECT_EQ(clock->slept() - slept_before, c.slept);
    const auto sent = events();
    if (c.path) {
      // The snapshot request is not an event, so a path adds exactly one, the preview-go with the
      // normalised route. Asserted because back() needs an entry.
      ASSERT_EQ(sent.size(), events_before + 1);
      EXPECT_EQ(sent.back(), json({{"kind", "preview-go"}, {"path", preview_route(*c.path)}, {"id", 5}}));
    } else {
      EXPECT_EQ(sent.size(), events_before);
    }
  }
}

TEST_F(PreviewToolsTest, SnapshotAddressAndUnreachableServer) {
  // With the address ending in a slash, the snapshot path must still come out as
  // /app/__vornix/page, without a doubled slash.
  serve_dev_url("/");
  server.route("GET", "/app/__vornix/page", report({{"page", "/"}}));
  EXPECT_TRUE(preview_page_tool(std::nullopt, context, settings).ok);

  const std::string gone = "http://127.0.0.1:" + std::to_string(test::closed_loopback_port());
  // The file is read again on each call, so the same settings now lead to the new address.
  tmp.write(".vornix/dev-url", gone);
  auto outcome = preview_page_tool(std::nullopt, context, settings);
  EXPECT_TRUE(outcome.text.starts_with(gone + "/__vornix/page: ")) << outcome.text;
  EXPECT_FALSE(outcome.ok);
  // Covers both calls: a refused connection is reported at once, not retried like a missing
  // snapshot.
  EXPECT_EQ(clock->slept(), 0ms);
}

TEST_F(PreviewToolsTest, ScreenshotAnswers) {
  serve_dev_url();
  // The prefix is 23 characters long, which makes the whole data URL 150,000. Divided by 1024 that
  // is 146.48, shown as 146 KB, so the size is that of the encoded text and not of the decoded
  // picture.
  const std::string picture = "data:image/jpeg;base64," + std::string(150'000 - 23, 'A');
  struct Case {
    const char* name;
    std::optional<std::string> image, error;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"picture", picture, std::nullopt, "Screenshot taken (146 KB); it follows this result as an image.", true},
      {"page's failure", std::nullopt, "the preview has no app", "the preview has no app", false},
      {"not a picture", "data:text/plain,x", std::nullopt, "no picture: the preview isn't showing the app", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The tool blocks until its capture is answered, so it runs on another thread while the test
    // plays the page's part.
    auto running =
        std::async(std::launch::async, [&] { return preview_screenshot_tool(std::string(), context, settings); });
    const std::string token = sent_token();
    // The token is the run id and the run clock's time in milliseconds. The fake clock stands
    // still in this test, so all three cases get the same token.
    EXPECT_EQ(token, "5-" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                clock->now().time_since_epoch()).count()));
    finish_capture(*agent, token, c.image, c.error);
    auto outcome = running.get();
    EXPECT_EQ(outcome.text, c.text);
    EXPECT_EQ(outcome.ok, c.ok);
    EXPECT_EQ(outcome.attachment.has_value(), c.ok);
    if (outcome.attachment) {
      // The parentheses are empty because an empty path was given; with no path at all the text
      // has none.
      const json expected = {{"role", "user"},
                             {"content",
                              {{{"type", "text"}, {"text", "[Vornix] The preview as the student sees it now ():"}},
                               {{"type", "image_url"}, {"image_url", {{"url", picture}}}}}}};
      EXPECT_EQ(*outcome.attachment, expected);
    }
    // The empty path moved the preview to "/" first.
    const auto sent = events();
    // Makes sure that the index size() - 2 exists. The preview must be moved before the picture is
    // asked for, so the capture event comes last.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[sent.size() - 2], json({{"kind", "preview-go"}, {"path", "/"}, {"id", 5}}));
    EXPECT_EQ(sent.back(), json({{"kind", "capture"}, {"token", token}, {"id", 5}}));
    // The call has taken its entry out of the map, whichever way it was answered.
    EXPECT_EQ(capture_entries(), 0u);
    std::lock_guard lock(app.shell->mutex);
    // Without this, the next case would find the old event with the same token and could answer
    // before its own call was waiting. Nothing moves the clock here, so that call would not time
    // out either.
    app.shell->events.clear();
  }
}

TEST_F(PreviewToolsTest, ScreenshotSilenceAndASharedToken) {
  serve_dev_url();
  // Silence: the wait ends after 15 s on the run's clock and takes its entry with it.
  auto silent =
      std::async(std::launch::async, [&] { return preview_screenshot_tool(std::nullopt, context, settings); });
  const std::string token = sent_token();
  // The clock may move only once the tool is waiting on it; advanced earlier, the 15 s would be
  // counted from the later time and not run out below.
  ASSERT_TRUE(clock->wait_for_parked(1));
  clock->advance(14'999ms);
  // 50 ms of real time, in which the call must not return with 1 ms of fake time still to go.
  EXPECT_EQ(silent.wait_for(50ms), std::future_status::timeout);
  clock->advance(1ms);
  auto outcome = silent.get();
  EXPECT_EQ(outcome.text, kNoAnswer);
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(capture_entries(), 0u);
  finish_capture(*agent, token, "data:image/png;base64,AAAA", std::nullopt);  // late: goes nowhere

  // Two calls in the same millisecond: the second takes the token over, the first gives up.
  auto first = std::async(std::launch::async, [&] { return preview_screenshot_tool(std::nullopt, context, settings); });
  // The first call must be waiting before the second starts, or it would not be settled which of
  // them takes over the token.
  ASSERT_TRUE(clock->wait_for_parked(1));
  auto second =
      std::async(std::launch::async, [&] { return preview_screenshot_tool(std::nullopt, context, settings); });
  // The clock has not moved since the first call began, so it is the lost token that ends it and
  // not the 15 s.
  EXPECT_EQ(first.get().text, kNoAnswer);
  ASSERT_TRUE(clock->wait_for_parked(1));
  // The entry left is the second call's: the first must not remove it on its way out, although
  // both use the same token.
  EXPECT_EQ(capture_entries(), 1u);
  finish_capture(*agent, sent_token(), "data:image/png;base64,AAAA", std::nullopt);
  outcome = second.get();
  // The data URL has 26 characters, less than 1024, so the size comes out as 0 KB.
  EXPECT_EQ(outcome.text, "Screenshot taken (0 KB); it follows this result as an image.");
  EXPECT_EQ((*outcome.attachment)["content"][0]["text"], "[Vornix] The preview as the student sees it now:");
}

TEST_F(PreviewToolsTest, ScreenshotsNeedTheAgentState) {
  // With an address in place, a refusal cannot be the one for a dev server that isn't running.
  serve_dev_url();
  agent->captures.poison();
  EXPECT_EQ(preview_screenshot_tool(std::nullopt, context, settings).text, "Screenshots aren't available here.");
  // This app was never given an agent state, so the lookup finds none; it ends in the same text as
  // the poisoned captures above.
  test::TestApp bare;
  context.app = bare.handle();
  EXPECT_EQ(preview_screenshot_tool(std::nullopt, context, settings).text, "Screenshots aren't available here.");
  for (const auto& e : events()) EXPECT_NE(e["kind"], "capture");
}

}  // namespace
}  // namespace vornix::agent::tools
