/*
 * Checks how a server setting becomes the origin that requests go to. Usable URL text is cut down
 * to its origin, a server stored in HomeState wins over the setting, and the web view's cookies
 * for that origin are joined into one header text. TestApp supplies the settings, the cookies and
 * a log of cookie reads, so no real web view is needed. The last test runs these steps together
 * through build_platform_client.
 */
#include "app/origin.hpp"

#include <gtest/gtest.h>

#include "app/home_state.hpp"
#include "app/platform_client.hpp"
#include "build_config.hpp"
#include "support/recording_shell.hpp"

namespace vornix::app {
namespace {

TEST(Origin, DefaultServerFromTheSettings) {
  const std::string builtin = build::kPlatformOrigin;
  struct Case {
    std::optional<std::string> env;
    std::string want;
  };
  // Blank text counts as unset. The fourth case has its scheme and host lowered, loses 443 because
  // that is the https default, and loses path, query and fragment; 8080 is not the http default
  // and stays.
  const Case cases[] = {
      {std::nullopt, builtin},
      {"", builtin},
      {" \t ", builtin},
      {"HTTPS://School.Example:443/path/?q=1#f", "https://school.example"},
      {"http://school.example:8080/", "http://school.example:8080"},
      {"  http://school.example  ", "http://school.example"},
      {"not a url", "not a url"},          // used as it is; fails where a URL is built from it
      {"file:///srv/site", "file:///srv/site"},  // opaque origin: unchanged, path included
  };
  for (const auto& c : cases) EXPECT_EQ(default_server_url({.server = c.env}), c.want) << c.env.value_or("(unset)");
}

TEST(Origin, NormalizeOrigin) {
  // Empty text is no URL and a data URL has an opaque origin, so callers must be ready for nullopt
  // from both.
  EXPECT_EQ(normalize_origin(""), std::nullopt);
  EXPECT_EQ(normalize_origin("data:text/plain,x"), std::nullopt);
  EXPECT_EQ(normalize_origin("https://a.example"), "https://a.example");
  EXPECT_EQ(normalize_origin("https://a.example:444/x"), "https://a.example:444");
}

TEST(Origin, ServerOriginFollowsTheStoredServer) {
  test::TestApp t;
  t.settings.server = "https://env.example";
  EXPECT_EQ(server_origin(t.handle()), "https://env.example");  // no HomeState registered
  auto home = std::make_shared<HomeState>();
  t.states->manage(home);
  EXPECT_EQ(server_origin(t.handle()), "https://env.example");
  (void)home->server.write([](auto& s) { s = "http://127.0.0.1:9"; });
  EXPECT_EQ(server_origin(t.handle()), "http://127.0.0.1:9");
  // A poisoned lock counts as no stored server: the lookup falls back to the setting.
  home->server.poison();
  EXPECT_EQ(server_origin(t.handle()), "https://env.example");
}

TEST(Origin, WebViewCookiesAsHeaderText) {
  test::TestApp t;
  t.shell->view->cookies = {{"a", "1"}, {"b", "2"}};
  EXPECT_EQ(web_view_cookies(t.handle(), "https://x.example"), "a=1; b=2");
  EXPECT_EQ(t.shell->view->taken(), std::vector<std::string>{"cookies https://x.example"});
  t.shell->view->cookies.clear();
  EXPECT_EQ(web_view_cookies(t.handle(), "https://x.example"), "");
  EXPECT_EQ(web_view_cookies_or_none(t.handle(), "https://x.example"), "");
  t.shell->view->cookie_error = "main loop did not answer";
  EXPECT_EQ(web_view_cookies(t.handle(), "https://x.example"), "");
  // The form that tells a failed read from no cookies.
  EXPECT_EQ(web_view_cookies_or_none(t.handle(), "https://x.example"), std::nullopt);
  // Having no web view counts as having no cookies, not as a failed read, so both forms give empty
  // text.
  t.shell->view = nullptr;
  EXPECT_EQ(web_view_cookies(t.handle(), "https://x.example"), "");
  EXPECT_EQ(web_view_cookies_or_none(t.handle(), "https://x.example"), "");
}

TEST(Origin, PlatformClientCarriesOriginCookiesAndSettings) {
  test::TestApp t;
  t.settings.server = "HTTP://127.0.0.1:9/x";
  t.shell->view->cookies = {{"sid", "s"}, {"csrf", "c"}};
  auto client = build_platform_client(t.handle());
  ASSERT_TRUE(client) << client.error();
  EXPECT_EQ(client->origin.href(), "http://127.0.0.1:9/");
  EXPECT_EQ(client->cookies, "sid=s; csrf=c");
  // Cookies are asked for with the normalized URL, not with the raw setting and its path.
  EXPECT_EQ(t.shell->view->taken(), std::vector<std::string>{"cookies http://127.0.0.1:9/"});
  EXPECT_EQ(client->client.settings().user_agent, std::string("Vornix/") + build::kVersion);
  EXPECT_EQ(client->client.settings().connect_timeout, std::chrono::seconds(10));
  EXPECT_EQ(client->client.settings().total_timeout, std::chrono::seconds(180));
  EXPECT_FALSE(client->client.settings().read_timeout);

  // The bad text passes through default_server_url unchanged and fails only here, as an error
  // value.
  t.settings.server = "not a url";
  EXPECT_EQ(build_platform_client(t.handle()).error(), "relative URL without a base");
}

}  // namespace
}  // namespace vornix::app
