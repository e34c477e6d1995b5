// Open links through handle_open_link with a recording shell: every side effect in order, and the
// home state the link leaves behind.
#include "app/open_link.hpp"

#include <gtest/gtest.h>

#include "app/event_log.hpp"
#include "app/home_state.hpp"
#include "build_config.hpp"
#include "support/recording_shell.hpp"

namespace vornix::app {
namespace {

// Used directly where a test builds its own JSON; the links and transcripts in the table write
// "{D}" in its place.
const std::string D = build::kPlatformOrigin;

// Each search starts again from the front until no placeholder is left, so an origin that itself
// contained "{D}" would loop forever.
std::string replaced(std::string s) {
  for (std::size_t at; (at = s.find("{D}")) != std::string::npos;) s.replace(at, 3, D);
  return s;
}

// The activity goes in as raw JSON, either null or an object, and the other arguments are placed
// between quotes. Nothing is escaped, so they must not contain quotes or backslashes.
std::string project_json(const std::string& id, const std::string& server, const std::string& activity = "null",
                         const std::string& view = "home", const std::string& name = "") {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","server":")" + server + R"(","activity":)" + activity +
         R"(,"view":")" + view + R"("})";
}

std::string rejection_json(const std::string& error) {
  // The notice ends in a bracket followed by a quote, which would close a plain raw string, hence
  // the delimiter j.
  return R"j({"error":")j" + error + R"j(","notice":"링크를 열 수 없어요 ()j" + error + R"j()"})j";
}

// The whole transcript of a rejected link after its first line.
std::vector<std::string> rejected(const std::string& error) {
  // A refusal logs first and then tells the page. It leaves the view and the window focus alone,
  // so a case that got as far as navigating writes its transcript out in full.
  return {"log rejected " + error, "emit link-rejected " + rejection_json(error)};
}

// One link with its settings, and what it must leave behind. The defaults describe a link from
// outside, with a working home view and neither a project nor a rejection afterwards, so a case
// lists just what differs.
struct LinkCase {
  const char* title;
  std::string link;
  std::vector<std::string> transcript;  // after the log line of the link itself; "{D}" is the default origin
  // Empty means that the link was refused before its server was accepted, so nothing was stored.
  std::optional<std::string> server;    // stored server afterwards
  std::string current = "null";
  std::string rejection = "null";
  bool from_home_view = false;
  Settings settings = {};
  bool no_home_view = false;
  // When set, navigation fails with this text.
  std::optional<std::string> navigate_error = {};
  // Found by the test library through the argument type; a failing case then prints its link and
  // not the bytes of the struct.
  friend void PrintTo(const LinkCase& c, std::ostream* out) { *out << c.link; }
};

// The ids sit on both sides of the limit: 64 letters pass, 65 are refused.
std::string long_id(int n) { return std::string(n, 'p'); }

// Tells the two possible orders apart. Trimming first and then cutting leaves 200 x; cutting first
// would count the two leading spaces and leave 198.
const std::string kLongName = "  " + std::string(250, 'x') + std::string(50, 'y') + "  ";

// An accepted link from outside runs in a fixed order: navigate, probe, show or hide, emit
// project-opened, front, log. A link from the home view skips navigate, probe and front, since
// that view already is where the link came from, but it still stores its state and emits.
std::vector<LinkCase> cases() {
  // The project most accepted cases end with: default server, empty name, no activity, view home.
  const std::string P1 = project_json("p1", D);
  return {
      {"no query opens the start page of the default server", "vornix://open",
       {"navigate {D}/desktop/explorer", "probe {D}", "show", "emit project-opened null", "front", "log opened home"},
       D},
      {"scheme in capitals is accepted", "VORNIX://open?project=p1",
       {"navigate {D}/desktop/explorer/project/p1", "probe {D}", "show", "emit project-opened " + P1, "front",
        "log navigated {D}/desktop/explorer/project/p1 view=home"},
       D, P1},
      {"host in capitals is no open link", "vornix://OPEN?project=p1", rejected("not an open link"), std::nullopt,
       "null", rejection_json("not an open link")},
      {"no host is no open link", "vornix:open?project=p1", rejected("not an open link"), std::nullopt, "null",
       rejection_json("not an open link")},
      {"another scheme is no open link", "https://open/?project=p1", rejected("not an open link"), std::nullopt,
       "null", rejection_json("not an open link")},
      {"text that is no URL", "open me", rejected("bad link: relative URL without a base"), std::nullopt, "null",
       rejection_json("bad link: relative URL without a base")},
      {"64-letter project id", "vornix://open?project=" + long_id(64),
       {"navigate {D}/desktop/explorer/project/" + long_id(64), "probe {D}", "show",
        "emit project-opened " + project_json(long_id(64), D), "front",
        "log navigated {D}/desktop/explorer/project/" + long_id(64) + " view=home"},
       D, project_json(long_id(64), D)},
      {"65-letter project id", "vornix://open?project=" + long_id(65), rejected("invalid project id"), D, "null",
       rejection_json("invalid project id")},
      {"empty project id", "vornix://open?project=", rejected("invalid project id"), D, "null",
       rejection_json("invalid project id")},
      {"project id with a full stop", "vornix://open?project=a.b", rejected("invalid project id"), D, "null",
       rejection_json("invalid project id")},
      {"bad activity id", "vornix://open?project=p1&activity=a%20b", rejected("invalid activity id"), D, "null",
       rejection_json("invalid activity id")},
      {"activity with view workspace hides the home view",
       "vornix://open?project=p1&name=+Proj+&activity=a1&activityName=Act&view=workspace",
       {"navigate {D}/desktop/explorer/project/p1", "probe {D}", "hide",
        "emit project-opened " + project_json("p1", D, R"({"id":"a1","name":"Act"})", "workspace", "Proj"), "front",
        "log navigated {D}/desktop/explorer/project/p1 view=workspace activity=a1"},
       D, project_json("p1", D, R"({"id":"a1","name":"Act"})", "workspace", "Proj")},
      {"view Workspace with a capital gives home", "vornix://open?project=p1&activity=a1&view=Workspace",
       {"navigate {D}/desktop/explorer/project/p1", "probe {D}", "show",
        "emit project-opened " + project_json("p1", D, R"({"id":"a1","name":""})"), "front",
        "log navigated {D}/desktop/explorer/project/p1 view=home activity=a1"},
       D, project_json("p1", D, R"({"id":"a1","name":""})")},
      {"view workspace without activity gives home", "vornix://open?project=p1&view=workspace",
       {"navigate {D}/desktop/explorer/project/p1", "probe {D}", "show", "emit project-opened " + P1, "front",
        "log navigated {D}/desktop/explorer/project/p1 view=home"},
       D, P1},
      {"local http server with a path is allowed unlisted",
       "vornix://open?project=p1&server=http%3A%2F%2FLocalhost%3A5173%2Fsome%2Fpath",
       {"navigate http://localhost:5173/desktop/explorer/project/p1", "probe http://localhost:5173", "show",
        "emit project-opened " + project_json("p1", "http://localhost:5173"), "front",
        "log navigated http://localhost:5173/desktop/explorer/project/p1 view=home"},
       "http://localhost:5173", project_json("p1", "http://localhost:5173")},
      {"[::1] over http is allowed", "vornix://open?server=http://[::1]:9",
       {"navigate http://[::1]:9/desktop/explorer", "probe http://[::1]:9", "show", "emit project-opened null", "front",
        "log opened home"},
       "http://[::1]:9"},
      {"a local server over https is not allowed", "vornix://open?project=p1&server=https://localhost:8443",
       {"log rejected server not allowed: https://localhost:8443 (this build follows {D})",
        "emit link-rejected {\"error\":\"server not allowed: https://localhost:8443 (this build follows {D})\","
        "\"notice\":\"이 Vornix는 {D} 전용이에요 · https://localhost:8443 링크는 열 수 없어요\"}"},
       std::nullopt, "null",
       "{\"error\":\"server not allowed: https://localhost:8443 (this build follows {D})\","
       "\"notice\":\"이 Vornix는 {D} 전용이에요 · https://localhost:8443 링크는 열 수 없어요\"}"},
      {"a server that is no URL falls back to the default", "vornix://open?project=p1&server=nope",
       {"navigate {D}/desktop/explorer/project/p1", "probe {D}", "show", "emit project-opened " + P1, "front",
        "log navigated {D}/desktop/explorer/project/p1 view=home"},
       D, P1},
      {"an empty server falls back to the default", "vornix://open?server=",
       {"navigate {D}/desktop/explorer", "probe {D}", "show", "emit project-opened null", "front", "log opened home"},
       D},
      {"an allowed server stays stored when the project is refused",
       "vornix://open?server=http://127.0.0.1:9&project=bad!", rejected("invalid project id"), "http://127.0.0.1:9",
       "null", rejection_json("invalid project id")},
      {"the last of repeated keys wins", "vornix://open?project=first&project=p1",
       {"navigate {D}/desktop/explorer/project/p1", "probe {D}", "show", "emit project-opened " + P1, "front",
        "log navigated {D}/desktop/explorer/project/p1 view=home"},
       D, P1},
      {"a name is trimmed and cut to 200 characters", "vornix://open?project=p1&name=" + kLongName,
       {"navigate {D}/desktop/explorer/project/p1", "probe {D}", "show",
        "emit project-opened " + project_json("p1", D, "null", "home", std::string(200, 'x')), "front",
        "log navigated {D}/desktop/explorer/project/p1 view=home"},
       D, project_json("p1", D, "null", "home", std::string(200, 'x'))},
      {"from the home view: no navigation, probe or focus", "vornix://open?project=p1",
       {"show", "emit project-opened " + P1, "log navigated {D}/desktop/explorer/project/p1 view=home"}, D, P1,
       "null", true},
      {"start page from the home view", "vornix://open", {"show", "emit project-opened null", "log opened home"}, D,
       "null", "null", true},
      {"a listed server", "vornix://open?server=https://Team.example/&project=p1",
       {"navigate https://team.example/desktop/explorer/project/p1", "probe https://team.example", "show",
        "emit project-opened " + project_json("p1", "https://team.example"), "front",
        "log navigated https://team.example/desktop/explorer/project/p1 view=home"},
       "https://team.example", project_json("p1", "https://team.example"), "null", false,
       {.allowed_servers = " https://team.example/x , , no url"}},
      {"VORNIX_SERVER takes the built-in origin's place", "vornix://open?server={D}",
       {"log rejected server not allowed: {D} (this build follows https://school.example)",
        "emit link-rejected {\"error\":\"server not allowed: {D} (this build follows https://school.example)\","
        "\"notice\":\"이 Vornix는 https://school.example 전용이에요 · {D} 링크는 열 수 없어요\"}"},
       std::nullopt, "null",
       "{\"error\":\"server not allowed: {D} (this build follows https://school.example)\","
       "\"notice\":\"이 Vornix는 https://school.example 전용이에요 · {D} 링크는 열 수 없어요\"}",
       false, {.server = "https://school.example"}},
      {"a VORNIX_SERVER that is no URL cannot make a page address", "vornix://open?project=p1",
       rejected("relative URL without a base"), "not a url", "null", rejection_json("relative URL without a base"),
       false, {.server = "not a url"}},
      {"no home view", "vornix://open?project=p1", rejected("home view not ready"), D, "null",
       rejection_json("home view not ready"), false, {}, true},
      {"start page without home view", "vornix://open", rejected("home view not ready"), D, "null",
       rejection_json("home view not ready"), false, {}, true},
      {"navigation fails", "vornix://open?project=p1",
       {"navigate {D}/desktop/explorer/project/p1", "log rejected load refused",
        "emit link-rejected " + rejection_json("load refused")},
       D, "null", rejection_json("load refused"), false, {}, false, "load refused"},
  };
}

class OpenLinkTable : public ::testing::TestWithParam<LinkCase> {};

// Each case gets its own app and state, so the cases do not depend on one another.
TEST_P(OpenLinkTable, SideEffectsAndState) {
  const LinkCase& c = GetParam();
  test::TestApp t;
  t.settings = c.settings;
  auto home = std::make_shared<HomeState>();
  t.states->manage(home);
  if (c.no_home_view) t.shell->view = nullptr;
  else t.shell->view->fail_navigate = c.navigate_error;
  // The placeholder can stand in the link as well, as in the case that asks for the built-in
  // origin by name.
  std::string link = replaced(c.link);

  handle_open_link(t.handle(), link, c.from_home_view, t.log_fn());

  // The link is logged before anything is decided about it, so this line opens every transcript,
  // refused links included.
  std::vector<std::string> want{"log " + link};
  for (const auto& line : c.transcript) want.push_back(replaced(line));
  // Log lines and shell calls share one transcript, which is why their order relative to each
  // other can be checked at all.
  EXPECT_EQ(t.shell->transcript->take(), want);
  EXPECT_EQ(home->server.read([](const auto& v) { return v; }), c.server);
  EXPECT_EQ(to_json_text(read_current(*home)), replaced(c.current));
  EXPECT_EQ(to_json_text(read_rejection(*home)), replaced(c.rejection));
}

// Test names may hold only letters, digits and underscores, so anything else in a title becomes an
// underscore. Names must also be unique: two titles that differ just in punctuation would clash.
INSTANTIATE_TEST_SUITE_P(Links, OpenLinkTable, ::testing::ValuesIn(cases()), [](const auto& info) {
  std::string name;
  // isalnum is undefined for negative values, which a plain char can have, hence the cast.
  for (char ch : std::string(info.param.title)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
});

// For tests that send several links through one app or prepare its state first, which a table row
// with a single link cannot express.
class OpenLinks : public ::testing::Test {
 protected:
  OpenLinks() { t.states->manage(home); }
  void open(const std::string& link) { handle_open_link(t.handle(), link, false, t.log_fn()); }

  test::TestApp t;
  std::shared_ptr<HomeState> home = std::make_shared<HomeState>();
};

TEST_F(OpenLinks, ARefusedServerChangesNothingButTheRejection) {
  // Leaves a server, a project and an activity in place, so that the refused link after it has
  // something it could wrongly overwrite.
  open("vornix://open?server=http://127.0.0.1:9&project=p1&activity=a1");
  auto current = to_json_text(read_current(*home));
  open("vornix://open?server=https://elsewhere.example&project=p2");
  EXPECT_EQ(home->server.read([](const auto& v) { return v; }), "http://127.0.0.1:9");
  EXPECT_EQ(to_json_text(read_current(*home)), current);
  // The rejection is the one piece of state the refused link may change.
  EXPECT_NE(to_json_text(read_rejection(*home)), "null");
  // Only the first link moved the home view.
  EXPECT_EQ(t.shell->view->taken(),
            (std::vector<std::string>{"navigate http://127.0.0.1:9/desktop/explorer/project/p1", "show"}));

  // An accepted link clears the rejection; the start page clears the current project.
  open("vornix://open");
  EXPECT_EQ(to_json_text(read_rejection(*home)), "null");
  EXPECT_EQ(to_json_text(read_current(*home)), "null");
}

TEST_F(OpenLinks, BrokenLocksSkipTheirStoresAndTheLinkGoesOn) {
  // Both stores fail from here on. The link still has to navigate, notify the page and log,
  // because it works from its own parsed values and not from what it stored.
  home->server.poison();
  home->current.poison();
  open("vornix://open?project=p1");
  EXPECT_EQ(t.log.back(), "navigated " + D + "/desktop/explorer/project/p1 view=home");
  EXPECT_EQ(t.shell->events.back().name, "project-opened");
}

TEST_F(OpenLinks, HugeLinksAreCutInTheLog) {
  const std::string link = "vornix://open?project=p1&name=" + std::string(131'072, 'n');
  open(link);
  ASSERT_EQ(t.log.size(), 2u);
  // The suffix gives the size of the whole link, so the log still tells how much was left out.
  EXPECT_EQ(t.log[0], link.substr(0, kLoggedLinkBytes) + " ...[cut, " + std::to_string(link.size()) + " bytes]");
  EXPECT_EQ(t.log[1], "navigated " + D + "/desktop/explorer/project/p1 view=home");

  t.log.clear();
  // A server name this long also appears in the refusal text, so both log lines need the cut: the
  // link itself and the reason for its rejection.
  const std::string server = "https://" + std::string(70'000, 's') + ".example";
  open("vornix://open?project=p1&server=" + server);
  ASSERT_EQ(t.log.size(), 2u);
  for (const auto& line : t.log) EXPECT_LT(line.size(), kLoggedLinkBytes + 32);
  // The start of the name must survive, so a reader of the log can still tell which server was
  // refused.
  EXPECT_TRUE(t.log[1].starts_with("rejected server not allowed: " + server.substr(0, 100))) << t.log[1].substr(0, 200);
  // The page still gets the whole rejection.
  EXPECT_NE(t.shell->events.back().payload.find(server), std::string::npos);
}

TEST(AllowedServers, DefaultThenTheOriginsOfTheSetting) {
  // Entries are split at commas, trimmed and reduced to their origin: the host in lower case, port
  // 8080 kept, path and query dropped. The blank entry and the one that is no URL are passed over
  // without spoiling those around them.
  EXPECT_EQ(allowed_servers({.allowed_servers = " http://Team.example:8080/x/y?z ,   , not a url,https://b.example"}),
            (std::vector<std::string>{D, "http://team.example:8080", "https://b.example"}));
  // A byte that is not valid UTF-8 forms no usable entry, which leaves the default alone.
  EXPECT_EQ(allowed_servers({.allowed_servers = "\xff"}), std::vector<std::string>{D});
  // A server setting replaces the built-in origin at the head of the list, so the built-in one is
  // no longer allowed. It too is reduced to its origin.
  EXPECT_EQ(allowed_servers({.server = "https://school.example/x", .allowed_servers = "https://b.example"}),
            (std::vector<std::string>{"https://school.example", "https://b.example"}));
}

TEST_F(OpenLinks, DeepLinkNotificationsHandleEveryLinkOrNone) {
  on_deep_link_event(t.handle(), R"(["vornix://open?project=p1", "VORNIX://open"])");
  EXPECT_EQ(t.log, (std::vector<std::string>{"vornix://open?project=p1",
                                             "navigated " + D + "/desktop/explorer/project/p1 view=home",
                                             "vornix://open", "opened home"}));
  t.log.clear();
  // The first two begin with a good link that must not run either, so the whole array is checked
  // before any link is handled. The others are no array, an array with text after it, and nothing
  // at all. None of them leaves even a log line.
  for (const char* payload : {R"(["vornix://open", "no url"])", R"(["vornix://open", 5])", R"("vornix://open")",
                              R"(["vornix://open"] x)", ""}) {
    on_deep_link_event(t.handle(), payload);
    EXPECT_TRUE(t.log.empty()) << payload;
  }
}

}  // namespace
}  // namespace vornix::app
