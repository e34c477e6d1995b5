// The wired program in a real window under X, against the platform stand-in: a link the program
// starts with opens the project, later links and the probe reach the page as events, the home
// view's cookies are read back, and a download is saved and reported.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include "app/app_setup.hpp"
#include "app/home_view.hpp"
#include "app/origin.hpp"
#include "app/home_state.hpp"
#include "build_config.hpp"
#include "shell/application.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/gtk_shell_internal.hpp"
#include "shell/page_assets.hpp"
#include "local-platform/http_server.hpp"
#include "local-platform/platform_standin.hpp"
#include "support/pid_temp_dir.hpp"
#include "support/temp_dir.hpp"
#include "support/web_view_js.hpp"
#include "wiring/program_hooks.hpp"

namespace vornix::test {
namespace {

namespace fs = std::filesystem;

// The program as app_main assembles it, in this process: real shell, real page, program hooks.
// Addresses are never opened outside (the opener only records them).
class Program {
 public:
  static Program& get() {
    static Program* p = new Program();
    return *p;
  }

  fs::path temp;
  std::unique_ptr<PlatformStandIn> standin;
  std::unique_ptr<shell::Shell> shell;
  shell::DeepLinks deep_links{{"vornix"}};
  shell::StateRegistry states;
  std::unique_ptr<shell::Application> app;
  app::AppHooks hooks;
  std::mutex opened_mutex;
  std::vector<std::string> opened;
  WebKitWebView* page = nullptr;
  WebKitWebView* home = nullptr;

  bool ok() const { return page && home; }
  fs::path log_file() const { return temp / "data" / "deeplink.log"; }
  fs::path downloads() const { return temp / "downloads"; }
  app::AppHandle handle() { return hooks.app_handle(*app); }

  // The page's record of the events it heard, as JSON text.
  std::string heard() { return run_js(page, "return JSON.stringify(window.heard || [])"); }
  bool heard_contains(const std::string& text) {
    return pump_until([&] { return heard().find(text) != std::string::npos; });
  }

 private:
  Program() {
    if (!std::getenv("DISPLAY")) return;
    // Removed when the process ends, after the window that uses it.
    static const PidTempDir held("vornix-program");
    temp = held.path();
    for (const char* d : {"data", "config", "xdg-data", "cache", "workspace", "no-resources", "downloads"})
      fs::create_directories(temp / d);
    standin = std::make_unique<PlatformStandIn>();
    // A broken runtime archive: the page's runtime preparation fails at once instead of unpacking.
    std::ofstream(temp / "no-resources" / "runtimes.json") << "broken";
    std::ofstream(temp / "no-resources" / "runtimes.tar.gz") << "broken";
    auto settings = std::make_shared<const Settings>(Settings{
        .server = standin->origin(),
        .data_dir = (temp / "data").string(),
        .workspace = (temp / "workspace").string(),
        .resources_dir = (temp / "no-resources").string(),
        .xdg_data_home = (temp / "xdg-data").string(),
        .xdg_config_home = (temp / "config").string(),
    });
    // GLib finds the download folder and WebKit its cache through the environment, before any
    // thread of the program runs.
    setenv("XDG_CACHE_HOME", (temp / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (temp / "config").c_str(), 1);
    std::ofstream(temp / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads().string() << "\"\n";

    shell::ShellConfig config;
    config.version = build::kVersion;
    config.assets = &shell::page_assets();
    config.website_data_dir = (temp / "data" / "webview").string();
    config.website_cache_dir = (temp / "data" / "webview-cache").string();
    hooks = wiring::program_hooks(settings, [this](const std::string& uri) -> Result<void> {
      std::lock_guard lock(opened_mutex);
      opened.push_back(uri);
      return {};
    });
    auto built =
        shell::make_gtk_shell(config, [this](const std::string& name, const std::string& args, shell::Reply reply) {
          hooks.dispatch_command(*app, name, args, std::move(reply));
        });
    if (!built) {
      ADD_FAILURE() << built.error();
      return;
    }
    shell = std::move(*built);
    hooks.register_states(states);
    app = std::make_unique<shell::Application>(*shell, deep_links, states);
    // Started as "vornix vornix://open?server=<stand-in>&project=p1&name=Stand-in".
    deep_links.take_start_args({"vornix", standin->open_link()});
    if (auto r = app::app_setup(*app, hooks); !r) {
      ADD_FAILURE() << r.error();
      return;
    }
    page = shell::gtk::page_view(*shell);
    home = shell::gtk::home_view(*shell);
  }
};

class ProgramWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    p = &Program::get();
    ASSERT_TRUE(p->ok());
    // The page has started (its bridge and frame exist) and records what it hears from now on.
    ASSERT_TRUE(pump_until([&] {
      return run_js(p->page, "return String(!!(window.__VORNIX__ && document.getElementById('version') && "
                             "document.getElementById('version').textContent))") == "true";
    }));
    run_js(p->page,
           "if (!window.heard) { window.heard = []; for (const n of ['project-opened', 'link-rejected', 'home-server', "
           "'download'])"
           " __VORNIX__.listen(n, (payload) => window.heard.push([n, payload])); } return 'ok'");
  }
  // Waits until the home view has finished loading `url` (the first load starts WebKit's web
  // process, which takes long on a loaded machine).
  bool home_shows(const std::string& url) {
    return pump_until(
        [&] {
          const char* uri = webkit_web_view_get_uri(p->home);
          return uri && uri == url && !webkit_web_view_is_loading(p->home) &&
                 run_js(p->home, "return document.readyState") == "complete";
        });
  }
  Program* p = nullptr;
};

TEST_F(ProgramWindow, OpenLinksAndTheProbeReachTheHomeViewAndThePage) {
  const std::string project = p->standin->origin() + "/desktop/explorer/project/p1";
  ASSERT_TRUE(home_shows(project));
  EXPECT_EQ(run_js(p->home, "return document.title"), "project p1");
  EXPECT_EQ(run_js(p->home, "return window.__VORNIX_DESKTOP__.version"), build::kVersion);

  // The page learnt of the project (it asks at start for links handled before it listened).
  EXPECT_EQ(
      run_js(p->page, "return JSON.stringify(await __VORNIX__.invoke('current_project'))"),
      R"({"id":"p1","name":"Stand-in","server":")" + p->standin->origin() + R"(","activity":null,"view":"home"})");
  EXPECT_EQ(run_js(p->page, "return __VORNIX__.version"), build::kVersion);
  const std::string link = p->standin->open_link();
  ASSERT_TRUE(pump_until(
      [&] { return read_file(p->log_file()).find("ui link-opened Stand-in view=home") != std::string::npos; }));
  const std::string log = read_file(p->log_file());
  const auto link_at = log.find(" " + link + "\n");
  const auto outcome_at = log.find(" navigated " + project + " view=home\n");
  ASSERT_NE(link_at, std::string::npos) << log;
  ASSERT_NE(outcome_at, std::string::npos) << log;
  EXPECT_LT(link_at, outcome_at);

  // A link handed over by a second start; the home view goes to that project and is probed.
  const std::string origin = p->standin->origin();
  const std::string later = "vornix://open?server=" + origin + "&project=p2&name=Second";
  p->app->deep_links().hand_over({"vornix", later});
  ASSERT_TRUE(p->heard_contains(R"(["project-opened",{"id":"p2","name":"Second","server":")" + origin +
                                R"(","activity":null,"view":"home"}])"))
      << p->heard();
  EXPECT_TRUE(home_shows(origin + "/desktop/explorer/project/p2"));

  // The probe on its own (the page load above reports the server as well): a server that answers
  // is reachable; one that accepts and never answers is unreachable once the probe gives up.
  run_js(p->page, "window.heard.length = 0; return 'ok'");
  auto handle = p->handle();
  app::probe_home_server(handle, origin, kHangGuard);
  ASSERT_TRUE(p->heard_contains(R"(["home-server",{"server":")" + origin + R"(","reachable":true}])")) << p->heard();
  PlatformStandIn silent(PlatformStandIn::Mode::silent);
  (void)handle.state<app::HomeState>()->server.write([&](auto& s) { s = silent.origin(); });
  auto probe = std::async(std::launch::async,
                          [&] { app::probe_home_server(handle, silent.origin(), std::chrono::milliseconds(300)); });
  ASSERT_TRUE(p->heard_contains(R"(["home-server",{"server":")" + silent.origin() + R"(","reachable":false}])"))
      << p->heard();
  probe.get();
  EXPECT_NE(run_js(p->page, "return document.body.textContent").find(silent.origin() + "에 연결할 수 없어요"),
            std::string::npos);
  (void)handle.state<app::HomeState>()->server.write([&](auto& s) { s = origin; });
}

TEST_F(ProgramWindow, HomeViewCookiesDownloadsAndFailedLoads) {
  // Home again: the platform's start page sets a=1 and b=2 (HttpOnly).
  EXPECT_EQ(run_js(p->page, "return JSON.stringify(await __VORNIX__.invoke('go_home'))"), "null");
  ASSERT_TRUE(home_shows(p->standin->origin() + "/desktop/explorer"));
  auto handle = p->handle();
  auto cookies =
      std::async(std::launch::async, [&] { return app::web_view_cookies(handle, p->standin->origin() + "/", kHangGuard); });
  ASSERT_TRUE(pump_until([&] { return cookies.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(cookies.get(), "a=1; b=2");

  // A link of the start page that answers with an attachment.
  const std::size_t finished_before = [&] {
    std::string log = read_file(p->log_file());
    std::size_t n = 0;
    for (auto at = log.find(" web-finished "); at != std::string::npos; at = log.find(" web-finished ", at + 1)) ++n;
    return n;
  }();
  run_js(p->home, "document.getElementById('download').click(); return 'clicked'");
  ASSERT_TRUE(p->heard_contains(R"(["download",{"state":"started","name":"report.txt"}])")) << p->heard();
  ASSERT_TRUE(p->heard_contains(R"(["download",{"state":"done","name":"report.txt"}])")) << p->heard();
  EXPECT_EQ(read_file(p->downloads() / PlatformStandIn::kAttachmentName), PlatformStandIn::kAttachmentBody);

  const std::string log = read_file(p->log_file());
  EXPECT_NE(log.find(" download http://127.0.0.1 → " + (p->downloads() / "report.txt").string() + "\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" download done http://127.0.0.1\n"), std::string::npos) << log;
  // The home view still shows the start page; the navigation that became a download neither
  // finished nor failed.
  std::size_t finished_after = 0;
  for (auto at = log.find(" web-finished "); at != std::string::npos; at = log.find(" web-finished ", at + 1))
    ++finished_after;
  EXPECT_EQ(finished_after, finished_before) << log;
  EXPECT_EQ(log.find(" web-failed "), std::string::npos) << log;
  EXPECT_EQ(run_js(p->home, "return document.title"), "explorer");

  // A server that refuses: the failed load, and the error page shown in its place, do not count
  // as the server answering.
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed_loopback_port()) + "/desktop/explorer";
  ASSERT_TRUE(p->handle().home_view()->navigate(refused));
  ASSERT_TRUE(
      pump_until([&] { return read_file(p->log_file()).find(" web-failed " + refused + "\n") != std::string::npos; }));
  ASSERT_TRUE(pump_until([&] {
    return !webkit_web_view_is_loading(p->home) &&
           run_js(p->home, "return document.body ? document.body.textContent.trim() : ''") != "";
  }));
  run_js(p->page, "return JSON.stringify(await __VORNIX__.invoke('current_project'))");  // events sent before are in
  EXPECT_EQ(p->heard().find(refused.substr(0, refused.find("/desktop"))), std::string::npos) << p->heard();
  EXPECT_EQ(read_file(p->log_file()).find(" web-finished " + refused), std::string::npos) << read_file(p->log_file());
}

// A platform that cannot be reached, at a closed port and at a name that does not resolve: the home
// view shows the Korean page, the status line says so, and neither a later load of "about:" nor
// pressing 홈 again clears it; the platform answering again does.
TEST_F(ProgramWindow, AnUnreachablePlatformIsSaidSoUntilItsPageLoads) {
  auto handle = p->handle();
  const std::string reachable = p->standin->origin();
  auto status = [&] { return run_js(p->page, "return document.getElementById('status').textContent"); };
  auto home_text = [&] { return run_js(p->home, "return document.body ? document.body.textContent : ''"); };
  for (const std::string& down :
       {"http://127.0.0.1:" + std::to_string(closed_loopback_port()), std::string("http://vornix-test.invalid")}) {
    SCOPED_TRACE(down);
    const std::string notice = down + "에 연결할 수 없어요";
    (void)handle.state<app::HomeState>()->server.write([&](auto& s) { s = down; });
    EXPECT_EQ(run_js(p->page, "return JSON.stringify(await __VORNIX__.invoke('go_home'))"), "null");
    ASSERT_TRUE(pump_until([&] { return home_text().find(notice) != std::string::npos; }))
        << home_text();
    EXPECT_NE(home_text().find("홈 서버가 응답하지 않아요"), std::string::npos) << home_text();
    ASSERT_TRUE(pump_until([&] { return status().find(notice) != std::string::npos; }))
        << status();

    // A load of "about:" finishes: it says nothing of the platform.
    ASSERT_TRUE(handle.home_view()->navigate("about:blank"));
    ASSERT_TRUE(home_shows("about:blank"));
    run_js(p->page, "return JSON.stringify(await __VORNIX__.invoke('current_project'))");  // events sent before are in
    EXPECT_NE(status().find(notice), std::string::npos) << status();

    // 홈 again tries again, and says so again.
    run_js(p->home, "document.title = 'tried'; return 'ok'");
    EXPECT_EQ(run_js(p->page, "return JSON.stringify(await __VORNIX__.invoke('go_home'))"), "null");
    ASSERT_TRUE(pump_until([&] { return home_text().find(notice) != std::string::npos; }))
        << home_text();
    EXPECT_NE(status().find(notice), std::string::npos) << status();
  }
  // The platform back: its page loads and the notice goes.
  (void)handle.state<app::HomeState>()->server.write([&](auto& s) { s = reachable; });
  EXPECT_EQ(run_js(p->page, "return JSON.stringify(await __VORNIX__.invoke('go_home'))"), "null");
  ASSERT_TRUE(home_shows(reachable + "/desktop/explorer"));
  EXPECT_TRUE(pump_until([&] { return status().find("연결할 수 없어요") == std::string::npos; })) << status();
}

}  // namespace
}  // namespace vornix::test
