// The home view's handlers, downloads and the home-server probe against the platform stand-in.
#include "app/home_view.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/event_log.hpp"
#include "app/home_commands.hpp"
#include "app/home_state.hpp"
#include "local-platform/platform_standin.hpp"
#include "support/recording_shell.hpp"
#include "support/wait.hpp"

namespace vornix::app {
namespace {

using test::Event;

// Two reductions of an address for two uses. The short form keeps scheme and host; the loggable
// form adds a non-default port and the path. Neither lets user info, query or fragment through,
// which is where tokens and passwords sit.
TEST(HomeView, ShortAndLoggableAddresses) {
  struct Case {
    const char* address;
    const char* short_form;
    const char* loggable;
  };
  // Port 8443 survives in the loggable form, while 80 is the default for http and vanishes.
  // Addresses without a host shrink to their scheme, so the content of a data: address never
  // reaches the log.
  const Case cases[] = {
      {"https://user:pw@Example.com:8443/a/b?token=x#frag", "https://example.com", "https://example.com:8443/a/b"},
      {"http://127.0.0.1:80/", "http://127.0.0.1", "http://127.0.0.1/"},
      {"about:blank", "about:", "about:"},
      {"data:text/html,<b>secret</b>", "data:", "data:"},
      {"file:///tmp/x.txt", "file://", "file:"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(short_url(c.address), c.short_form) << c.address;
    EXPECT_EQ(loggable_url(c.address), c.loggable) << c.address;
  }
  // The query is removed before the length cut, so the expected text is the cut of the bare page
  // and its byte count leaves "?q" out.
  const std::string page = "https://example.com/" + std::string(20'000, 'p');
  EXPECT_EQ(short_url(page + "?q"), "https://example.com");
  EXPECT_EQ(loggable_url(page + "?q"), cut_for_log(page));
  // The allowance of 32 covers the cut suffix: for these 20020 bytes it is 22 characters long.
  EXPECT_LT(loggable_url(page).size(), kLoggedLinkBytes + 32);
}

// An "unreachable" notice is cleared only by the platform's own page loading: a finished load of
// "about:" or of another origin, or a failed load, reports nothing reachable.
TEST(HomeView, OnlyAFinishedLoadOfThePlatformOriginReportsItReachable) {
  test::TestApp t;
  t.states->manage(std::make_shared<HomeState>());
  auto app = t.handle();
  (void)app.state<HomeState>()->server.write([](auto& s) { s = "https://p.example:444"; });
  // The stored origin has port 444, while this address means the default 443. The same host on
  // another port is another origin, so the finished load after it must not count as the
  // platform's.
  home_page_loaded(app, app.log, PageLoad::started, "https://p.example/login?code=secret#t");
  home_page_loaded(app, app.log, PageLoad::finished, "https://p.example/login?code=secret");
  home_page_loaded(app, app.log, PageLoad::finished, "https://p.example:444/desktop/explorer?code=secret");
  home_page_loaded(app, app.log, PageLoad::failed, "https://down.example/desktop/explorer");
  home_page_loaded(app, app.log, PageLoad::finished, "about:blank");
  home_page_loaded(app, app.log, PageLoad::finished, "https://sign-in.example/");
  // Each load is logged whatever its origin or outcome, with the query gone, while the event list
  // below holds one entry.
  EXPECT_EQ(t.log,
            (std::vector<std::string>{"web-started https://p.example/login", "web-finished https://p.example/login",
                                      "web-finished https://p.example:444/desktop/explorer",
                                      "web-failed https://down.example/desktop/explorer",
                                      "web-finished about:", "web-finished https://sign-in.example/"}));
  EXPECT_EQ(t.shell->events,
            (std::vector<Event>{{"home-server", R"({"server":"https://p.example:444","reachable":true})"}}));
}

// A failed load shows a Korean page naming the origin; the platform's own failure is reported
// unreachable, and stays so through later loads of other addresses.
TEST(HomeView, AFailedLoadShowsAKoreanPageAndThePlatformStaysUnreachable) {
  test::TestApp t;
  t.states->manage(std::make_shared<HomeState>());
  auto app = t.handle();
  // Nothing is contacted here: the test calls home_error_page itself, in place of a real failed
  // load.
  const std::string server = "http://127.0.0.1:9";
  (void)app.state<HomeState>()->server.write([&](auto& s) { s = server; });

  // Building the page is also what reports the platform unreachable, so this call has a side
  // effect beyond its return value.
  const std::string page = home_error_page(app, server + "/desktop/explorer?code=x");
  EXPECT_NE(page.find(">" + server + "에 연결할 수 없어요</h1>"), std::string::npos) << page;
  EXPECT_NE(page.find("홈 서버가 응답하지 않아요. 네트워크를 확인한 뒤 홈을 다시 눌러 주세요."), std::string::npos) << page;
  EXPECT_EQ(page.find("code=x"), std::string::npos) << page;
  home_page_loaded(app, app.log, PageLoad::finished, "about:blank");
  home_page_loaded(app, app.log, PageLoad::finished, "https://other.example/");

  // Another origin: its name, no platform hint, nothing reported; markup stays text.
  const std::string other = home_error_page(app, "https://x.invalid/<b>?q");
  EXPECT_NE(other.find(">https://x.invalid에 연결할 수 없어요</h1>"), std::string::npos) << other;
  EXPECT_EQ(other.find("홈 서버"), std::string::npos) << other;
  // Text that does not parse as an address still ends up in a page, so its markup must not survive
  // either.
  EXPECT_EQ(home_error_page(app, "bad <b>").find("<b>"), std::string::npos);
  const Event unreachable{"home-server", R"({"server":")" + server + R"(","reachable":false})"};
  // One event so far, from the first error page. The two finished loads and the two error pages
  // for other addresses added none.
  EXPECT_EQ(t.shell->events, std::vector<Event>{unreachable});
  // A page that starts listening late hears it again.
  repeat_unreachable_server(app);
  EXPECT_EQ(t.shell->events, (std::vector<Event>{unreachable, unreachable}));

  // Only the platform's page loading again clears it.
  home_page_loaded(app, app.log, PageLoad::finished, server + "/desktop/explorer");
  EXPECT_EQ(t.shell->events.back(), (Event{"home-server", R"({"server":")" + server + R"(","reachable":true})"}));
  repeat_unreachable_server(app);
  // Unreachable, its repeat and reachable make three; once the server is reachable again, a repeat
  // request sends nothing.
  EXPECT_EQ(t.shell->events.size(), 3u);
}

TEST(HomeView, OnlyTheVornixSchemeIsTakenFromTheHomeView) {
  test::TestApp t;
  auto app = t.handle();
  // "vornixx" shows that the whole scheme is compared and not just its beginning.
  for (const char* allowed : {"https://p.example/", "mailto:a@b.c", "vornixx://open", "about:blank"})
    EXPECT_EQ(home_navigation(app, app.log, allowed), Navigation::allow) << allowed;

  // The answer is given at once and the view stays where it is; the link itself is handled later
  // on another thread, so its log line has to be waited for.
  EXPECT_EQ(home_navigation(app, app.log, "vornix://external"), Navigation::cancel);
  // The link is followed on the task pool.
  for (int i = 0; i < 500; ++i) {
    {
      // The pool thread appends to the log, so even a look at its size needs the mutex. The lock
      // ends before the sleep, otherwise the writer could not get in. The wait gives up after 500
      // * 10 ms, about five seconds.
      std::lock_guard lock(t.mutex);
      if (!t.log.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::lock_guard lock(t.mutex);
  EXPECT_EQ(t.log, std::vector<std::string>{"rejected external: no url"});
}

TEST(HomeView, FollowingAppLinks) {
  test::TestApp t;
  t.states->manage(std::make_shared<HomeState>());
  auto app = t.handle();

  // The first url parameter wins here, unlike the parameters of an open link, where the last one
  // does. Its value is decoded once, so %3D and %26 become part of the opened address's own query.
  // The browser gets that query, the log does not.
  follow_app_link(app, "vornix://external?a=1&url=https%3A%2F%2Fdocs.example%2Fp%3Fq%3D1%26r%3D2&url=http://x",
                  app.log);
  follow_app_link(app, "vornix://external?url=ftp%3A%2F%2Ffiles.example%2F", app.log);
  follow_app_link(app, "vornix://external?link=https://x.example", app.log);
  EXPECT_EQ(t.shell->opened, std::vector<std::string>{"https://docs.example/p?q=1&r=2"});
  EXPECT_EQ(t.log, (std::vector<std::string>{"external https://docs.example/p",
                                             "rejected external: not a web page (ftp)", "rejected external: no url"}));

  // Any other host, "External" included, is an open link from the home view.
  t.log.clear();
  // The host is compared with its case, so "External" is not the external command and drops
  // through to the open link handler, which refuses it.
  follow_app_link(app, "vornix://External?url=https://x.example", app.log);
  follow_app_link(app, "vornix://open", app.log);
  EXPECT_EQ(t.log, (std::vector<std::string>{"vornix://External?url=https://x.example", "rejected not an open link",
                                             "vornix://open", "opened home"}));
  // These links count as coming from the home view, so even the accepted one starts no probe and
  // does not bring the window to the front.
  EXPECT_TRUE(t.probes.empty());
  EXPECT_EQ(t.shell->fronted, 0);
}

TEST(HomeView, NewWindows) {
  test::TestApp t;
  auto app = t.handle();
  // Both functions hand web pages to the outside browser with the address intact. They differ in
  // the log: this one writes the path, open_new_window_outside writes just the origin.
  home_new_window(app, app.log, "https://docs.example/a?token=x");
  home_new_window(app, app.log, "javascript:alert(1)");
  open_new_window_outside(app, "https://docs.example/b?token=x#f");
  // Not a web page, and here it is dropped without a log line, while home_new_window logs its
  // refusal of javascript:.
  open_new_window_outside(app, "mailto:a@b.c");
  // From here on each open fails. The shell still records the attempted address, so the last two
  // appear in the opened list and as "no browser" in the log.
  t.shell->open_error = "no browser";
  open_new_window_outside(app, "http://docs.example/c");
  home_new_window(app, app.log, "https://docs.example/d");

  EXPECT_EQ(t.shell->opened,
            (std::vector<std::string>{"https://docs.example/a?token=x", "https://docs.example/b?token=x#f",
                                      "http://docs.example/c", "https://docs.example/d"}));
  EXPECT_EQ(t.log, (std::vector<std::string>{"external https://docs.example/a",
                                             "rejected new window: not a web page (javascript)",
                                             "external https://docs.example", "rejected new window: no browser",
                                             "rejected new window: no browser"}));
}

TEST(HomeView, DownloadsReportTheirDestinationName) {
  test::TestApp t;
  auto app = t.handle();
  const std::string a = "https://p.example/files/a.pdf?sig=1";
  download_requested(app, a, "/home/s/Downloads/a.pdf");
  // The finish brings no path, so the name a.pdf has to come from the entry that
  // download_requested kept under the full address.
  download_finished(app, a, std::nullopt, false);
  EXPECT_EQ(t.log, (std::vector<std::string>{"download https://p.example → /home/s/Downloads/a.pdf",
                                             "download failed https://p.example"}));
  EXPECT_EQ(t.shell->events, (std::vector<Event>{{"download", R"({"state":"started","name":"a.pdf"})"},
                                                 {"download", R"({"state":"failed","name":"a.pdf"})"}}));

  // Two downloads of one address share an entry: the later destination wins, the first finish takes it.
  t.shell->events.clear();
  const std::string b = "https://p.example/b";
  download_requested(app, b, "/d/b-1");
  download_requested(app, b, "/d/b-2");
  // This finish takes the entry, which holds b-2 by now. The next one finds no entry and has no
  // path of its own, so its name is empty.
  download_finished(app, b, std::nullopt, true);
  download_finished(app, b, std::nullopt, true);
  // An address that was never requested uses the path given with the finish. The byte \xff is not
  // valid UTF-8 and would break the JSON, so it goes out as U+FFFD.
  download_finished(app, "https://never.example/x", std::filesystem::path("/d/x\xff.bin"), true);
  EXPECT_EQ(t.shell->events, (std::vector<Event>{{"download", R"({"state":"started","name":"b-1"})"},
                                                 {"download", R"({"state":"started","name":"b-2"})"},
                                                 {"download", R"({"state":"done","name":"b-2"})"},
                                                 {"download", R"({"state":"done","name":""})"},
                                                 {"download", "{\"state\":\"done\",\"name\":\"x\uFFFD.bin\"}"}}));
}

// The probe against real sockets; the time limit is shortened for the silent server.
class Probe : public ::testing::Test {
 protected:
  // Members are built before this body runs, so home already exists when it is registered. The app
  // and the tests share the same state object.
  Probe() { t.states->manage(home); }
  // Makes the given server the one the app currently follows. A probe result is sent on only while
  // it concerns that server.
  void follow(const std::string& server) {
    (void)home->server.write([&](auto& s) { s = server; });
  }
  test::TestApp t;
  std::shared_ptr<HomeState> home = std::make_shared<HomeState>();
};

TEST_F(Probe, AnyReplyIsReachable) {
  test::PlatformStandIn standin;
  // Even an error status proves that something answers, and the probe asks no more than that.
  standin.server().route("GET", "/desktop/explorer", test::respond(500));
  follow(standin.origin());
  // Log and events are read straight after the call with no waiting, so the probe must have
  // finished its report before it returns.
  probe_home_server(t.handle(), standin.origin(), test::kHangGuard);
  EXPECT_TRUE(t.log.empty());
  std::vector<Event> want{{"home-server", R"({"server":")" + standin.origin() + R"(","reachable":true})"}};
  EXPECT_EQ(t.shell->events, want);
  EXPECT_EQ(standin.server().requests().at(0).target, "/desktop/explorer");
}

TEST_F(Probe, AHeadWithoutItsBodyIsReachable) {
  test::PlatformStandIn standin;
  // The page never completes, so a probe that waited for the whole body would run into its time
  // limit and report the server unreachable.
  standin.server().route("GET", "/desktop/explorer", test::stall_after("<html>"));
  follow(standin.origin());
  probe_home_server(t.handle(), standin.origin(), test::kHangGuard);
  // The streamed part is evaluated only if the check fails, that is with a non-empty log, so at(0)
  // does not throw on success.
  EXPECT_TRUE(t.log.empty()) << t.log.at(0);
  std::vector<Event> want{{"home-server", R"({"server":")" + standin.origin() + R"(","reachable":true})"}};
  EXPECT_EQ(t.shell->events, want);
}

TEST_F(Probe, NoReplyInTimeIsUnreachable) {
  test::PlatformStandIn silent(test::PlatformStandIn::Mode::silent);
  follow(silent.origin());
  probe_home_server(t.handle(), silent.origin(), std::chrono::milliseconds(300));
  ASSERT_EQ(t.log.size(), 1u);
  // rfind with position 0 tests for a prefix. The reason after the colon is left open, since its
  // wording depends on the socket layer.
  EXPECT_EQ(t.log[0].rfind("unreachable " + silent.origin() + ": ", 0), 0u) << t.log[0];
  std::vector<Event> want{{"home-server", R"({"server":")" + silent.origin() + R"(","reachable":false})"}};
  EXPECT_EQ(t.shell->events, want);
}

TEST_F(Probe, AStaleResultIsLoggedButNotSent) {
  test::PlatformStandIn silent(test::PlatformStandIn::Mode::silent);
  // The app follows one address while another is probed, as if the user had switched servers
  // during the wait.
  follow("http://127.0.0.1:1");
  probe_home_server(t.handle(), silent.origin(), std::chrono::milliseconds(200));
  EXPECT_EQ(t.log.size(), 1u);
  EXPECT_TRUE(t.shell->events.empty());
}

TEST_F(Probe, GoHomeNavigatesToTheChosenServerAndProbesItsOrigin) {
  // The setting is just the fallback: the server stored in the home state goes first, as the
  // addresses below show.
  t.settings.server = "https://env.example";
  follow("http://127.0.0.1:5173");
  ASSERT_TRUE(go_home(t.handle()));
  EXPECT_EQ(t.shell->transcript->take(), (std::vector<std::string>{"navigate http://127.0.0.1:5173/desktop/explorer",
                                                                   "probe http://127.0.0.1:5173", "show"}));

  // The attempt is still recorded, but the failure ends go_home before the probe and before the
  // view is shown.
  t.shell->view->fail_navigate = "load refused";
  EXPECT_EQ(go_home(t.handle()).error(), "load refused");
  EXPECT_EQ(t.shell->transcript->take(), std::vector<std::string>{"navigate http://127.0.0.1:5173/desktop/explorer"});

  // With the stored server cleared, the setting is used, and text that is no URL comes back as an
  // error.
  t.settings.server = "not a url";
  (void)home->server.write([](auto& s) { s.reset(); });
  EXPECT_EQ(go_home(t.handle()).error(), "relative URL without a base");
}

}  // namespace
}  // namespace vornix::app
