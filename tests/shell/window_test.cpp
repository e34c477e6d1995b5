// The real window under X: size, embedded page, bridge, refusals, home view layout, screenshot.
#include <thread>

#include "gui_harness.hpp"
#include "shell/web_views.hpp"
#include "support/build_tree.hpp"

namespace vornix::test {
namespace {

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no display";
    h = &GuiHarness::get();
    ASSERT_TRUE(h->ok());
    page = shell::gtk::page_view(*h->shell);
    home = shell::gtk::home_view(*h->shell);
    ASSERT_TRUE(page && home);
    ASSERT_TRUE(h->wait_loaded());
  }
  bool saw_call(const std::string& name) {
    std::lock_guard lock(h->calls_mutex);
    return std::find(h->calls.begin(), h->calls.end(), name) != h->calls.end();
  }
  GuiHarness* h = nullptr;
  WebKitWebView* page = nullptr;
  WebKitWebView* home = nullptr;
};

TEST_F(WindowTest, OpensWithEmbeddedPageAndAnswersPageCalls) {
  int w = 0, hgt = 0;
  gtk_window_get_size(shell::gtk::main_window(*h->shell), &w, &hgt);
  EXPECT_EQ(w, 1100);
  EXPECT_EQ(hgt, 720);
  EXPECT_STREQ(gtk_window_get_title(shell::gtk::main_window(*h->shell)), "Vornix");

  // The page and its module imports come from the embedded assets through our scheme.
  EXPECT_EQ(std::string(webkit_web_view_get_uri(page)), "vxpage://main/index.html");
  EXPECT_EQ(run_js(page, "return document.title"), "fixture page");
  EXPECT_EQ(run_js(page, "return window.fixtureLoaded"), "module-ok");
  EXPECT_EQ(run_js(page, "return (await fetch('lib/value.js')).status + ''"), "200");
  EXPECT_EQ(run_js(page, "try { await fetch('missing.js'); return 'loaded'; } catch (e) { return 'failed'; }"),
            "failed");

  // Calls resolve with the command's JSON answer or reject with its error text.
  EXPECT_EQ(run_js(page, "return JSON.stringify(await __VORNIX__.invoke('echo', {a: [1, 'x\\n'], b: null}))"),
            R"({"a":[1,"x\n"],"b":null})");
  EXPECT_EQ(run_js(page, "return JSON.stringify(await __VORNIX__.invoke('echo'))"), "{}");
  EXPECT_EQ(
      run_js(
          page,
          "try { await __VORNIX__.invoke('nope', {}); return 'resolved'; } catch (e) { return typeof e + ':' + e; }"),
      "string:Command nope not found");

  // Events reach the page's listeners; an unlistened handler no longer runs.
  const auto events_came = [&](const char* count) {
    return pump_until([&] { return run_js(page, "return String(window.events.length)") == count; });
  };
  EXPECT_EQ(run_js(page, "await __VORNIX__.invoke('emit_test', {n: 5}); return 'sent'"), "sent");
  EXPECT_TRUE(events_came("1"));
  EXPECT_EQ(run_js(page, "return JSON.stringify(window.events)"), R"([{"n":5}])");
  EXPECT_EQ(run_js(page,
                   "window.got = []; const off = __VORNIX__.listen('test-event', (p) => window.got.push(p)); off(); "
                   "await __VORNIX__.invoke('emit_test', {n: 6}); return 'sent'"),
            "sent");
  EXPECT_TRUE(events_came("2"));
  EXPECT_EQ(run_js(page, "return window.got.length + ':' + window.events.length"), "0:2");
}

TEST_F(WindowTest, FramesOfThePageAndTheHomeViewCannotCallCommands) {
  // A frame of another origin inside the page (as the preview is) sees no bridge it can use.
  std::string frame = run_js(page, "return await window.addFrame('" + h->server->origin() + "/frame')");
  EXPECT_EQ(frame.find("answered"), std::string::npos) << frame;
  EXPECT_NE(frame.find("parent-blocked"), std::string::npos) << frame;
  EXPECT_EQ(frame.rfind("undefined|", 0), 0u) << frame;

  // The home view has no bridge object, and a call it makes itself is not from the page view.
  EXPECT_EQ(run_js(home, "return typeof window.__VORNIX__"), "undefined");
  EXPECT_EQ(
      run_js(home,
             "try { const r = await fetch('vxpage://main/.bridge', {method: 'POST', body: 'x\\n{}\\nhome_call'}); "
             "return 'answered:' + await r.text(); } catch (e) { return 'rejected'; }")
          .rfind("answered:1", 0),
      std::string::npos);

  // Even a call in the right shape with a wrong token, from our own page, runs nothing; nor does
  // one that is not a POST.
  EXPECT_EQ(run_js(page,
                   "const r = await fetch('/.bridge', {method: 'POST', body: '0000\\n{}\\nforged_call'}); "
                   "return await r.text()"),
            "0not allowed");
  EXPECT_EQ(run_js(page, "const r = await fetch('/.bridge'); return await r.text()"), "0not allowed");
  EXPECT_FALSE(saw_call("frame_call"));
  EXPECT_FALSE(saw_call("home_call"));
  EXPECT_FALSE(saw_call("forged_call"));
}

TEST_F(WindowTest, HomeViewStaysBelowTheBarAcrossResizesAndHoldsCookies) {
  // Start script: main frame only, before the site's scripts.
  EXPECT_EQ(run_js(home, "return JSON.stringify(window.__VORNIX_DESKTOP__) + localStorage.getItem('theme')"),
            std::string(R"({"version":")") + build::kVersion + R"("}light)");
  EXPECT_EQ(std::string(webkit_web_view_get_uri(home)), h->server->origin() + "/desktop/explorer");

  GtkWindow* window = shell::gtk::main_window(*h->shell);
  GtkWidget* home_widget = GTK_WIDGET(home);
  // Where the home view is drawn in the window (its allocation is relative to its own window).
  auto placed = [&](int w, int hgt) {
    GtkAllocation a;
    gtk_widget_get_allocation(home_widget, &a);
    int x = -1, y = -1;
    gtk_widget_translate_coordinates(home_widget, GTK_WIDGET(window), 0, 0, &x, &y);
    return x == 0 && y == 44 && a.width == w && a.height == hgt - 44;
  };
  EXPECT_TRUE(pump_until([&] { return placed(1100, 720); }));
  for (auto [w, hgt] : {std::pair{900, 600}, std::pair{1280, 800}, std::pair{760, 500}}) {
    gtk_window_resize(window, w, hgt);
    EXPECT_TRUE(pump_until([&] { return placed(w, hgt); })) << w << "x" << hgt;
    EXPECT_EQ(h->shell->home_bounds(), (shell::Rect{0, 44, double(w), double(hgt - 44)}));
  }

  // The platform's HttpOnly cookie is readable by the program, from a thread other than the main one.
  Result<std::vector<shell::Cookie>> cookies = fail("not read");
  bool done = false;
  std::thread reader([&] {
    cookies = shell::read_cookies_blocking(
        *h->shell, [&](std::function<void()> f) { h->shell->post_to_main(std::move(f)); },
        h->server->origin() + "/desktop/explorer", kHangGuard);
    done = true;
  });
  EXPECT_TRUE(pump_until([&] { return done; }));
  reader.join();
  ASSERT_TRUE(cookies) << cookies.error();
  EXPECT_EQ(shell::cookie_header(*cookies), "sid=s3cret");

  // Hidden and shown on demand.
  h->shell->set_home_visible(false);
  EXPECT_FALSE(h->shell->home_visible());
  h->shell->set_home_visible(true);
  EXPECT_TRUE(h->shell->home_visible());
}

TEST_F(WindowTest, Screenshot) {
  // Kept in the build folder for CI to collect; not a check of pixels.
  ASSERT_TRUE(pump_until([&] { return run_js(page, "return document.readyState") == "complete"; }));
  std::filesystem::create_directories(build_tree() / "artifacts");
  std::string path = (build_tree() / "artifacts" / "window.png").string();
  // Wait for the page's bar to be on screen: a fixed pause caught the window before the views drew.
  GdkWindow* drawn = gtk_widget_get_window(GTK_WIDGET(shell::gtk::main_window(*h->shell)));
  pump_until([&] {
    GObjectRef<GdkPixbuf> corner(gdk_pixbuf_get_from_window(drawn, 4, 4, 1, 1));
    const guchar* px = corner ? gdk_pixbuf_read_pixels(corner.get()) : nullptr;
    return px && px[0] == 0x1d && px[1] == 0x35 && px[2] == 0x57;  // the fixture bar's colour
  });
  EXPECT_TRUE(shell::gtk::save_window_png(*h->shell, path));
  EXPECT_TRUE(std::filesystem::file_size(path) > 1000);
}

}  // namespace
}  // namespace vornix::test
