#pragma once
// Runs the real shell in-process (GTK on the test's main thread) with the fixture page, a small
// command table and app_setup, against a loopback "platform" server.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_setup.hpp"
#include "app/home_state.hpp"
#include "build_config.hpp"
#include "local-platform/http_server.hpp"
#include "shell/application.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/gtk_shell_internal.hpp"
#include "support/pid_temp_dir.hpp"
#include "support/process_tree.hpp"
#include "support/web_view_js.hpp"

namespace vornix::shell {
const AssetTable& test_page_assets();
}

namespace vornix::test {
using namespace vornix::shell;

// The harness's folder, removed at exit. The harness itself is never destroyed (GTK stays up until
// the process ends), and WebKit's helper processes would write into the folder as they shut down
// after the test process: they are ended, and gone, before the folder goes.
class HarnessFolder {
 public:
  ~HarnessFolder() {
    if (::getpid() != owner_) return;
    for (const auto& [pid, p] : all_processes()) {
      if (p.ppid != owner_ || !p.name.starts_with("WebKit")) continue;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);  // or GLib reaped it first
    }
  }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  pid_t owner_ = ::getpid();
  PidTempDir dir_{"vornix-gui"};
};

class GuiHarness {
 public:
  std::filesystem::path temp;
  std::unique_ptr<TestHttpServer> server;
  std::unique_ptr<Shell> shell;
  DeepLinks deep_links{{"vornix"}};
  StateRegistry states;
  std::unique_ptr<Application> app;
  app::AppHooks hooks;
  std::mutex calls_mutex;
  std::vector<std::string> calls;  // names of every command that reached the table
  std::vector<std::string> deep_link_payloads;  // "deep-link://new-url" notifications (main thread)

  static GuiHarness& get() {
    static GuiHarness* h = new GuiHarness();
    return *h;
  }

  bool ok() const { return app != nullptr; }

  // Both views have loaded: the page's module scripts ran and the home view's page is complete.
  bool wait_loaded() {
    WebKitWebView* page = gtk::page_view(*shell);
    WebKitWebView* home = gtk::home_view(*shell);
    return pump_until([&] { return run_js(page, "return String(window.fixtureLoaded)") == "module-ok"; }) &&
           pump_until([&] {
             return !webkit_web_view_is_loading(home) &&
                    run_js(home, "return document.title + document.readyState") == "platform homecomplete";
           });
  }

 private:
  GuiHarness() {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return;
    static const HarnessFolder folder;
    temp = folder.path();
    // WebKit and GLib read their cache folder themselves.
    setenv("XDG_CACHE_HOME", (temp / "cache").c_str(), 1);
    const std::string frame_script = R"(<script>
(async () => {
  const out = [typeof window.__VORNIX__];
  try {
    const r = await fetch("vxpage://main/.bridge", { method: "POST", body: "guess\n{}\nframe_call" });
    out.push("answered:" + await r.text());
  } catch (e) { out.push("rejected:" + e); }
  try { await parent.__VORNIX__.invoke("frame_call", {}); out.push("parent-ok"); } catch (e) { )"
    R"(out.push("parent-blocked"); }
  parent.postMessage(out.join("|"), "*");
})();
</script>)";
    server = std::make_unique<TestHttpServer>();
    const Headers html = {{"Content-Type", "text/html; charset=utf-8"}};
    Headers with_cookie = html;
    with_cookie.emplace_back("Set-Cookie", "sid=s3cret; Path=/; HttpOnly");
    server->route("*", "/desktop/explorer",
                  respond(200, with_cookie, "<!doctype html><title>platform home</title><p>home"));
    server->route("*", "/frame", respond(200, html, "<!doctype html><title>frame</title>" + frame_script));
    ShellConfig config;
    config.version = build::kVersion;
    config.assets = &test_page_assets();
    config.website_data_dir = (temp / "webview").string();
    config.website_cache_dir = (temp / "webview-cache").string();
    auto built = make_gtk_shell(config, [this](const std::string& name, const std::string& args, Reply reply) {
      {
        std::lock_guard lock(calls_mutex);
        calls.push_back(name);
      }
      if (name == "echo") reply(args);
      else if (name == "emit_test") {
        app->emit("test-event", args);
        reply(std::string("null"));
      } else reply(fail("Command " + name + " not found"));
    });
    if (!built) {
      ADD_FAILURE() << built.error();
      return;
    }
    shell = std::move(*built);
    states.manage(std::make_shared<app::HomeState>());
    app = std::make_unique<Application>(*shell, deep_links, states);
    // The link scheme registration of the set-up writes below these folders.
    auto settings = std::make_shared<const Settings>(
        Settings{.xdg_data_home = (temp / "data").string(), .xdg_config_home = (temp / "config").string()});
    hooks = app::default_app_hooks(settings,
                                   [](const std::string&) -> Result<void> { return fail("no browser in tests"); });
    hooks.default_server_url = [this] { return server->origin(); };
    hooks.on_deep_link_event = [this](Application&, const std::string& payload) {
      deep_link_payloads.push_back(payload);
    };
    auto r = app::app_setup(*app, hooks);
    if (!r) ADD_FAILURE() << r.error();
  }
};

}  // namespace vornix::test
