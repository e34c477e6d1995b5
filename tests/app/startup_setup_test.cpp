// Start-up and set-up logic against a fake shell: layout, run events, second starts, set-up order.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <unistd.h>
#include <limits>

#include "app/app_setup.hpp"
#include "app/home_state.hpp"
#include "app/origin.hpp"
#include "app/startup.hpp"
#include "base/build_version.hpp"
#include "build_config.hpp"
#include "shell/deep_links.hpp"
#include "support/pid_temp_dir.hpp"
#include "support/subprocess.hpp"

namespace vornix::app {
namespace {

// Stands in for the shell by doing everything at once on the calling thread: post_to_main calls
// its function directly, read_cookies answers before it returns, and run comes back without a
// loop. Tests read the recorded fields afterwards and drive the app further by calling the stored
// window_listener and policies.
struct FakeShell : shell::Shell {
  // Scale, then width and height in physical pixels. A test resets it to mimic a window whose size
  // is not known yet.
  std::optional<shell::WindowMetrics> metrics = shell::WindowMetrics{1, 1100, 720};
  bool window = false, home = false, presented = false, exit_asked = false;
  bool on_main_thread() const override { return true; }
  shell::Rect bounds;
  shell::HomeViewEntry home_entry;
  std::vector<std::string> emitted, log;
  std::map<std::string, shell::PermissionPolicy> policies;
  std::function<void(shell::WindowEvent)> window_listener;

  void post_to_main(std::function<void()> f) override { f(); }
  Result<void> create_main_window(const shell::WindowEntry& e, shell::PageViewHandlers,
                                  shell::DownloadHandlers) override {
    log.push_back("window " + e.label + " " + e.title + " " + std::to_string(e.width) + "x" + std::to_string(e.height));
    window = true;
    return {};
  }
  Result<void> add_home_view(shell::HomeViewEntry e) override {
    log.push_back("home " + e.url);
    // The bounds must be copied before the next line moves the entry away.
    bounds = e.bounds;
    home_entry = std::move(e);
    home = true;
    return {};
  }
  void listen_window_events(std::function<void(shell::WindowEvent)> l) override { window_listener = std::move(l); }
  void present_main_window() override { presented = true; }
  void request_exit() override { exit_asked = true; }
  int run(std::function<Result<void>()>, std::function<void(shell::RunEvent)>) override { return 0; }
  bool has_main_window() const override { return window; }
  bool has_home_view() const override { return home; }
  // Without a window there is no size, whatever metrics holds.
  std::optional<shell::WindowMetrics> main_window_metrics() const override { return window ? metrics : std::nullopt; }
  void navigate_home(const std::string&) override {}
  std::string home_url() const override { return ""; }
  void set_home_visible(bool) override {}
  bool home_visible() const override { return true; }
  // Position and size come in separate calls, and each leaves the other half of bounds as it was.
  void set_home_position(double x, double y) override { bounds.x = x, bounds.y = y; }
  void set_home_size(double w, double h) override { bounds.width = w, bounds.height = h; }
  shell::Rect home_bounds() const override { return bounds; }
  // A later policy for the same label replaces the earlier one.
  void set_permission_policy(const std::string& label, shell::PermissionPolicy p) override {
    policies[label] = std::move(p);
  }
  void read_cookies(const std::string&, std::function<void(Result<std::vector<shell::Cookie>>)> done) override {
    done(std::vector<shell::Cookie>{});
  }
  void emit(std::string_view event, std::string payload) override {
    emitted.push_back(std::string(event) + " " + payload);
  }
};

// Set-up registers the link scheme: keep it out of the real home folder.
std::shared_ptr<const Settings> setup_settings() {
  // Static, so the folder is made on the first call and outlives the fixtures whose settings point
  // into it.
  static const test::PidTempDir dir("vornix-setup");
  return std::make_shared<const Settings>(
      Settings{.xdg_data_home = (dir / "data").string(), .xdg_config_home = (dir / "config").string()});
}

// A complete application around the fake shell. app is built from shell, links and states, so
// these must stay declared above it. The hooks start as the real defaults; a test replaces the
// ones it wants to watch before it calls app_setup.
struct Fixture {
  FakeShell shell;
  shell::DeepLinks links{{"vornix"}};
  shell::StateRegistry states;
  shell::Application app{shell, links, states};
  AppHooks hooks = default_app_hooks(setup_settings());
  std::vector<std::string> log;
  Fixture() {
    states.manage(std::make_shared<HomeState>());
    hooks.default_server_url = [] { return std::string("http://127.0.0.1:9"); };
    // The real probe would outlive the fixture on the blocking pool.
    hooks.start_home_probe = [](shell::Application&, const std::string&) {};
  }
};

// The size is divided by the scale, then 44 logical pixels are kept free at the top: 1500x900 at
// 1.5 is 1000x600, which leaves a height of 556. A height of 30 would give -14 and NaN would give
// no number at all; both become 0.
TEST(StartupSetup, HomeViewBoundsFollowTheWindowInLogicalPixels) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double scale, w, h;
    shell::Rect want;
  } cases[] = {
      {1, 1100, 720, {0, 44, 1100, 676}},
      {2, 2200, 1440, {0, 44, 1100, 676}},
      {1.5, 1500, 900, {0, 44, 1000, 556}},
      {1, 800, 44, {0, 44, 800, 0}},
      {1, 800, 30, {0, 44, 800, 0}},
      {1, 800, nan, {0, 44, 800, 0}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(home_view_bounds_for(c.scale, c.w, c.h), c.want) << c.w << "x" << c.h << "@" << c.scale;
}

TEST(StartupSetup, StartScriptIsExactWithTheBuildsVersion) {
  const std::string version = build::kVersion;
  // The try matters because localStorage can throw where storage is blocked, and freezing keeps
  // page code from changing the version.
  EXPECT_EQ(home_start_script(), "window.__VORNIX_DESKTOP__ = Object.freeze({ version: '" + version +
                                     "' });try { localStorage.setItem('theme', 'light') } catch (e) {}");
  // 118 is the fixed text, 54 characters before the version and 64 after it. It has to change
  // together with the script.
  EXPECT_EQ(home_start_script().size(), 118u + version.size());
}

TEST(StartupSetup, SetupBuildsWindowAndHomeViewThenLaysOutOnResizeOnly) {
  Fixture f;
  // The hooks write into one shared list, so the check below fixes their order and not only that
  // they ran.
  std::vector<std::string> order;
  f.hooks.start_home_probe = [&](shell::Application&, const std::string& s) { order.push_back("probe " + s); };
  f.hooks.handle_open_link = [&](shell::Application&, const std::string& l, bool from_home) {
    order.push_back("link " + l + (from_home ? " home" : " start"));
  };
  f.hooks.on_deep_link_event = [&](shell::Application&, const std::string& p) { order.push_back("event " + p); };
  f.hooks.on_started = [&](shell::Application&) { order.push_back("started"); };
  // Taken before app_setup, so the link is already waiting when set-up looks for it.
  f.links.take_start_args({"vornix", "vornix://open?project=1"});
  f.shell.metrics.reset();  // size unknown at first: the fallback rectangle
  ASSERT_TRUE(app_setup(f.app, f.hooks));
  EXPECT_EQ(f.shell.log,
            (std::vector<std::string>{"window main Vornix 1100x720", "home http://127.0.0.1:9/desktop/explorer"}));
  EXPECT_EQ(f.shell.home_entry.bounds, (shell::Rect{0, 44, 800, 600}));
  EXPECT_EQ(f.shell.home_entry.start_script, home_start_script());
  // The start-up link is handled once, before the listener exists; later links come as events.
  f.links.hand_over({"vornix", "vornix://open?project=2"});
  // A start-up link reaches handle_open_link as plain text, while a later one reaches
  // on_deep_link_event as a JSON array.
  EXPECT_EQ(order, (std::vector<std::string>{"probe http://127.0.0.1:9", "link vornix://open?project=1 start",
                                             "started", R"(event ["vornix://open?project=2"])"}));

  f.shell.metrics = shell::WindowMetrics{2, 1800, 1000};
  // The metrics have changed by now, but a move alone must not lay out again, so the fallback
  // rectangle stays.
  f.shell.window_listener(shell::WindowEvent::Moved);
  EXPECT_EQ(f.shell.bounds, (shell::Rect{0, 44, 800, 600}));
  // 1800x1000 at scale 2 is 900x500 in logical pixels; less the 44 at the top, the height is 456.
  f.shell.window_listener(shell::WindowEvent::ScaleChanged);
  EXPECT_EQ(f.shell.bounds, (shell::Rect{0, 44, 900, 456}));
  // 40 is less than the 44 kept free, so the height stops at 0 instead of becoming -4.
  f.shell.metrics = shell::WindowMetrics{1, 720, 40};
  f.shell.window_listener(shell::WindowEvent::Resized);
  EXPECT_EQ(f.shell.bounds, (shell::Rect{0, 44, 720, 0}));
}

TEST(StartupSetup, PermissionsOnlyForOurPageAndThePlatform) {
  Fixture f;
  // The home view's policy asks this hook. It compares whole origins, so another port on the same
  // host, 10 instead of 9, is refused as well.
  f.hooks.home_permission_allowed = [](shell::Application&, const std::string& url) {
    return normalize_origin(url) == "http://127.0.0.1:9";
  };
  ASSERT_TRUE(app_setup(f.app, f.hooks));
  auto& page = f.shell.policies.at("main");
  auto& home = f.shell.policies.at("web");
  EXPECT_TRUE(page("vxpage://main/index.html"));
  EXPECT_FALSE(page("https://evil.example/"));
  // Begins with the same characters as the real page's address, so a plain prefix comparison would
  // wrongly accept it.
  EXPECT_FALSE(page("vxpage://mainx/index.html"));
  EXPECT_TRUE(home("http://127.0.0.1:9/desktop/explorer"));
  EXPECT_FALSE(home("http://127.0.0.1:10/"));
  EXPECT_FALSE(home("https://other.example/"));
}

// An unusable server ends set-up with an error value that the caller has to check, not with an
// exception.
TEST(StartupSetup, SetupRefusesAServerThatIsNoUrl) {
  Fixture f;
  f.hooks.default_server_url = [] { return std::string("not a url"); };
  auto r = app_setup(f.app, f.hooks);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "valid server url");
}

TEST(StartupSetup, SelfTestSwitch) {
  // The switch need not come first, but it must match exactly: a value after it, capitals or a
  // single dash do not count.
  EXPECT_TRUE(wants_self_test({"vornix", "a", "--self-test"}));
  EXPECT_FALSE(wants_self_test({"vornix", "--self-test=1", "--SELF-TEST", "-self-test"}));
}

TEST(StartupSetup, AutomationSwitchLeavesTheStartLinkAsTheOnlyArgument) {
  std::vector<std::string> args = {"vornix", "--automation", "vornix://open?project=p1"};
  // The switch is taken out of the vector in place. That has to happen before the link is looked
  // up, because a link with another argument beside it is not accepted.
  EXPECT_TRUE(take_automation_switch(args));
  EXPECT_EQ(args, (std::vector<std::string>{"vornix", "vornix://open?project=p1"}));
  EXPECT_EQ(shell::link_from_args(args, {"vornix"}), "vornix://open?project=p1");

  // The first element is the program name and is skipped even when it looks like the switch, and a
  // longer name is no match. With nothing found the vector stays untouched.
  std::vector<std::string> plain = {"--automation", "vornix://open", "--automation-x"};
  EXPECT_FALSE(take_automation_switch(plain));
  EXPECT_EQ(plain, (std::vector<std::string>{"--automation", "vornix://open", "--automation-x"}));
}

TEST(StartupSetup, SecondStartDeliversItsLinkAndFocusesTheWindow) {
  Fixture f;
  std::vector<std::string> events;
  // Listening before the second starts lets their links arrive directly as events.
  f.links.listen([&](const std::string& p) { events.push_back(p); });
  on_second_instance(f.app, {{"vornix", "vornix://open?x=1"}, "/somewhere"});
  // The extra argument means this start delivers no link, so only the first one shows up in
  // events.
  on_second_instance(f.app, {{"vornix", "vornix://open?x=2", "more"}, "/"});
  EXPECT_EQ(events, std::vector<std::string>{R"(["vornix://open?x=1"])"});
  EXPECT_TRUE(f.shell.presented);
}

}  // namespace
}  // namespace vornix::app

namespace vornix::app {
namespace {

// "--help" and "--version" print and end, with or without a display; anything beside them is
// not theirs (a link, the self-test).
TEST(CommandLine, HelpAndVersionPrintAndEndWithoutADisplay) {
  EXPECT_EQ(command_line_answer({"vornix", "--version"}), std::string("Vornix ") + build::version() + "\n");
  for (const auto& args : std::vector<std::vector<std::string>>{{"vornix"},
                                                                {"vornix", "vornix://open?x"},
                                                                {"vornix", "--help", "vornix://open?x"},
                                                                {"vornix", "--self-test"}})
    EXPECT_FALSE(command_line_answer(args)) << args.back();

  for (const char* option : {"--help", "--version"}) {
    // Runs the real program with both display variables blanked, so an option that was answered
    // only after opening a display would fail here.
    test::Proc p = test::start({test::program_binary(), option}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    ASSERT_GT(p.pid, 0);
    std::string output;
    auto code = test::wait_exit(p, test::kHangGuard, &output);
    // No code means the wait ran out. The child is ended here so that it does not outlive the
    // test, and the next check then fails.
    if (!code) test::kill_and_reap(p);
    EXPECT_EQ(code, 0) << option << ": " << output;
    // The program must print exactly what the function returns, final newline included.
    EXPECT_EQ(output, *command_line_answer({"vornix", option})) << option;
  }
}

}  // namespace
}  // namespace vornix::app
